#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

// Uploaded images on disk: <store>/<product id>/<file name>, the id and the
// file name's last part made safe as file names. The store may hold other
// files and folders, the sandbox's or not: it replaces and removes only the
// files it wrote itself, and never removes a folder.
namespace orvelle::sandbox {

class ImageStore {
 public:
  explicit ImageStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Writes the image to a new file in the product's folder (made when
  // missing) and renames it into place, so that the file is whole or
  // absent. A new upload for the product replaces its earlier image, which
  // is removed when its name differs. Returns the image's path. Throws
  // std::filesystem::filesystem_error or std::runtime_error when it cannot,
  // and when a file that the sandbox did not write, or anything but a
  // folder, stands where it would write.
  std::filesystem::path store(std::string_view product_id, std::string_view file_name,
                              std::string_view bytes);

 private:
  std::filesystem::path folder_;
  // Every image written and still in place; by product's folder.
  std::map<std::filesystem::path, std::filesystem::path> written_;
};

}  // namespace orvelle::sandbox
