/*
 * Both lookups answer nothing when the system call fails, so a caller can't tell a missing file
 * from one it can't examine.
 */
#include "util/file_identity.h"

namespace orvelle::util {

std::optional<FileIdentity> identity_of_path(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

std::optional<FileIdentity> regular_file_identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return identity_of(info);
}

}  // namespace orvelle::util
