/*
 * Decides whether a file may be written at a path, by looking at what is there now. The checks run
 * from the kind of file, through the files kept off, to the standard streams and the lock, and the
 * first that fails gives the reason. Nothing is created or reserved, so the answer holds only for
 * the moment of the call.
 */
#include "util/output_file_rule.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvelle::util {
namespace {

// Needs the result of lstat, as stat would follow a link and never report one. Empty means a
// regular file.
std::string kind_refusal(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "It is a symbolic link";
  if (S_ISDIR(info.st_mode)) return "It is a folder";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "It is a device";
  if (S_ISFIFO(info.st_mode)) return "It is a named pipe";
  if (S_ISSOCK(info.st_mode)) return "It is a socket";
  if (!S_ISREG(info.st_mode)) return "It is not a regular file";
  return {};
}

// Works for a path whose last parts don't exist yet: "./run.log" and "run.log" come out equal.
std::filesystem::path resolved(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
}

// Whether another process holds the file under an exclusive lock, as a run
// holds its log. The probe's shared lock goes with its own descriptor.
bool held_by_another_run(const std::string& path, FileIdentity file) {
  // The path may have changed since it was examined: O_NOFOLLOW refuses a link, and O_NONBLOCK
  // keeps the open from waiting on a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A file this process cannot read is no log it could be asked to resume.
  if (fd < 0) return false;
  bool held = false;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && identity_of(info) == file) {
    int locked;
    while ((locked = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Only a conflicting lock counts as held; any other failure of flock does not.
    held = locked != 0 && errno == EWOULDBLOCK;
  }
  ::close(fd);
  return held;
}

}  // namespace

void OutputFileRule::keep_off(std::string name, const std::string& path) {
  kept_.push_back({std::move(name), std::nullopt, path});
}

void OutputFileRule::keep_off(std::string name, FileIdentity file) {
  kept_.push_back({std::move(name), file, {}});
}

std::optional<std::string> OutputFileRule::refusal(const std::string& path) const {
  if (path.empty()) return "The path is empty";
  if (path.ends_with('/')) return "It names a folder";
  std::optional<FileIdentity> target;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (std::string kind = kind_refusal(info); !kind.empty()) return kind;
    target = identity_of(info);
  } else if (errno == ENOENT || errno == ENOTDIR) {
    // A bare name such as "report.csv" has an empty parent, which stands for the current folder.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    struct stat folder_info {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &folder_info) != 0 ||
        !S_ISDIR(folder_info.st_mode)) {
      return "Its folder does not exist";
    }
  } else {
    return std::strerror(errno);
  }

  for (const Kept& kept : kept_) {
    bool same = false;
    if (kept.file) {
      same = kept.file == target;
    } else if (const auto file = identity_of_path(kept.path); file && target) {
      // The kept path was followed through links, so a link to the target is recognised too.
      same = file == target;
    } else {
      // Either is still to be made, the log of this run say.
      same = resolved(kept.path) == resolved(path);
    }
    if (same) return "It is " + kept.name;
  }
  // A file that doesn't exist yet can be neither an output stream nor locked.
  if (!target) return std::nullopt;
  if (target == regular_file_identity_of(STDOUT_FILENO)) {
    return "It is the file standard output goes to";
  }
  if (target == regular_file_identity_of(STDERR_FILENO)) {
    return "It is the file standard error goes to";
  }
  if (held_by_another_run(path, *target)) return "Another run is using it";
  return std::nullopt;
}

}  // namespace orvelle::util
