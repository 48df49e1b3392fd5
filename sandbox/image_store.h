#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Uploaded images on disk: <store>/<product id>/<file name>, the id and the
// file name's last part made safe as file names. A new upload replaces the
// product's earlier image.
namespace orvelle::sandbox {

// Writes the image and returns its path. Throws std::filesystem_error or
// std::runtime_error when it cannot.
std::filesystem::path store_image(const std::filesystem::path& store, std::string_view product_id,
                                  std::string_view file_name, std::string_view bytes);

}  // namespace orvelle::sandbox
