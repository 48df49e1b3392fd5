#include "util/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace orvelle::util {
namespace {

constexpr int kTemporaryAttempts = 100;

[[noreturn]] void fail(int error) { throw StagedFileError(std::strerror(error)); }

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The temporary name the number n gives beside path: path, then ".", this
// process's id, "-", n and ".tmp".
std::string temporary_name(const std::string& path, int n) {
  return path + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
}

// The process id in a temporary name of ours for the file called base, or
// nothing when name is no such name.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.ends_with(".tmp")) return std::nullopt;
  name.remove_prefix(base.size());
  name.remove_suffix(4);
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(0, dash)) ||
      !all_digits(name.substr(dash + 1)) || dash > 9) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
}

// Removes the temporary files beside a file called base in folder that
// runs which are gone left there, killed before they could put them in
// place or remove them. A file whose run still lives, this one included,
// stays.
void remove_stale_temporaries(const std::string& folder, const std::string& base) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<pid_t> owner = temporary_owner(entry->d_name, base);
    if (!owner || *owner == ::getpid() || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// The file at path, opened and held under an exclusive lock while the new
// one takes its place; closed when nothing is there.
class HeldTarget {
 public:
  explicit HeldTarget(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) return;
    int locked;
    while ((locked = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 && errno == EWOULDBLOCK) {
      ::close(fd_);
      throw StagedFileError("Another run is using it");
    }
  }
  ~HeldTarget() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldTarget(const HeldTarget&) = delete;
  HeldTarget& operator=(const HeldTarget&) = delete;

  bool exists() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

StagedFile::StagedFile(std::string path, Staging staging) : path_(std::move(path)) {
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  folder_ = folder.empty() ? "." : folder.string();
  remove_stale_temporaries(folder_, std::filesystem::path(path_).filename().string());
  if (staging == Staging::named) {
    make_named_temporary();
    return;
  }
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    // Named at the end through /proc; without it, a temporary name it is.
    if (::access(proc_path(fd_).c_str(), F_OK) == 0) {
      unnamed_ = true;
      return;
    }
    ::close(fd_);
    fd_ = -1;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    // The folder itself cannot take the file: named, it could not either.
    fail(errno);
  }
  make_named_temporary();
}

void StagedFile::make_named_temporary() {
  for (int n = 0; fd_ < 0; ++n) {
    temporary_ = temporary_name(path_, n);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || n == kTemporaryAttempts)) {
      const int error = errno;
      temporary_.clear();
      fail(error);
    }
  }
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool StagedFile::link_to(const std::string& at) const {
  if (::linkat(AT_FDCWD, proc_path(fd_).c_str(), AT_FDCWD, at.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  fail(errno);
}

void StagedFile::put_in_place(const std::function<std::optional<std::string>()>& refusal) {
  if (fd_ < 0) throw StagedFileError("It was written already");
  // On the disk before it takes the place, so that a crash leaves the old
  // file or the whole new one.
  if (::fdatasync(fd_) != 0 && errno != EINVAL) fail(errno);
  if (std::optional<std::string> reason = refusal()) throw StagedFileError(*reason);
  const HeldTarget target(path_);
  if (unnamed_ && !target.exists() && link_to(path_)) {
    ::close(std::exchange(fd_, -1));
  } else {
    if (unnamed_) {
      // A name of its own for a moment, since a link cannot replace a
      // file; a run killed within it leaves this name, which the next run
      // removes.
      for (int n = 0; temporary_.empty(); ++n) {
        if (link_to(temporary_name(path_, n))) {
          temporary_ = temporary_name(path_, n);
        } else if (n == kTemporaryAttempts) {
          fail(EEXIST);
        }
      }
    }
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) fail(errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
    temporary_.clear();
  }
  // The new name itself on the disk too.
  const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace orvelle::util
