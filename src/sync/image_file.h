#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

// The image file of a row, opened for its upload.
namespace orvelle::sync {

// The largest image the service takes, in bytes (10 MiB).
inline constexpr off_t MAX_IMAGE_SIZE = 10 * 1024 * 1024;

// Whether a file, as stat or fstat tells it, can be sent as an image: a
// regular file (a directory or a device has a size too) of 1 to
// MAX_IMAGE_SIZE bytes. No image is empty; a file such as /proc/self/environ
// tells a size of 0 too, whatever it holds.
enum class ImageFit { fits, not_a_file, too_large, empty };
ImageFit image_fit(const struct stat& info);

// Opens the file at path for reading its bytes, if it can be sent: a
// regular file of 1 to MAX_IMAGE_SIZE bytes, as validation found it. The
// file may have been swapped since (for a link to a device, a named pipe,
// a larger file), so it is checked again on the open file itself. Closed by
// the destructor.
class ImageFile {
 public:
  explicit ImageFile(const std::string& path);

  // The open file, positioned at its start; nullptr when it cannot be sent.
  std::FILE* get() const { return file_.get(); }
  // Why it cannot be sent, for example "Not a regular file"; empty when it
  // can.
  const std::string& failure() const { return failure_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::unique_ptr<std::FILE, Closer> file_;
  std::string failure_;
};

}  // namespace orvelle::sync
