#include "sync/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvelle::sync {

ImageFit image_fit(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return ImageFit::not_a_file;
  if (info.st_size > MAX_IMAGE_SIZE) return ImageFit::too_large;
  if (info.st_size == 0) return ImageFit::empty;
  return ImageFit::fits;
}

ImageFile::ImageFile(const std::string& path) {
  // O_NONBLOCK: a named pipe put in the image's place would otherwise hold
  // the open until a writer comes, which Ctrl-C cannot end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failure_ = std::strerror(errno);
    return;
  }
  // Checked on the open file, since the path may lead elsewhere by now. The
  // client measures this same open file once more and sends no more than
  // that, so a file that grows while it is read cannot make the upload
  // endless.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    failure_ = std::strerror(errno);
  } else {
    switch (image_fit(info)) {
      case ImageFit::fits:
        break;
      case ImageFit::not_a_file:
        failure_ = "Not a regular file";
        break;
      case ImageFit::too_large:
        failure_ = "It is larger than " + std::to_string(MAX_IMAGE_SIZE) + " bytes";
        break;
      case ImageFit::empty:
        failure_ = "It is empty";
        break;
    }
  }
  if (!failure_.empty()) {
    ::close(fd);
    return;
  }
  file_.reset(::fdopen(fd, "rb"));
  if (!file_) {
    failure_ = std::strerror(errno);
    ::close(fd);
  }
}

}  // namespace orvelle::sync
