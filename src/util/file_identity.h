#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

// Which file a path or an open descriptor leads to, so that two names for
// the same file (a link, "./a.csv" beside "a.csv") are known to be one.
namespace orvelle::util {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The file that path leads to, following links; nothing when there is none
// or it cannot be examined.
std::optional<FileIdentity> identity_of_path(const std::string& path);

// The file an open descriptor leads to when it is a regular file (a
// terminal, a pipe or a device is not); nothing otherwise.
std::optional<FileIdentity> regular_file_identity_of(int fd);

}  // namespace orvelle::util
