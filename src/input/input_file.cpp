/*
 * Owns one POSIX file descriptor from the constructor to the destructor and turns failed system
 * calls into std::runtime_error with the errno text. read and the two rewinds work on the
 * descriptor's own position, while read_at uses pread and leaves that position alone. Both reads
 * try again when a signal interrupts them, and may return fewer bytes than asked.
 */
#include "input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace orvelle::input {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Reads errno, so call it before anything else that can change errno.
std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

InputFile::InputFile(std::string path) : name_(std::move(path)), fd_(-1) {
  // O_NONBLOCK keeps a named pipe from holding the open until a writer
  // comes; such an input cannot be moved back to its start, which
  // validation finds before it reads anything.
  fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw system_error(name_);
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    // Built before close, which may overwrite errno. The destructor does not run for a constructor
    // that throws, so the descriptor is closed by hand here.
    const auto error = system_error(name_);
    ::close(fd_);
    throw error;
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd_);
    throw std::runtime_error(name_ + ": Is a directory");
  }
  // Left on, O_NONBLOCK would make a read from an empty pipe fail with EAGAIN instead of waiting
  // for data.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const auto error = system_error(name_);
    ::close(fd_);
    throw error;
  }
  identity_ = util::identity_of(info);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw system_error("cannot read " + name_);
  }
}

std::size_t InputFile::read_at(char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw system_error("cannot read " + name_);
  }
}

std::uint64_t InputFile::position() const {
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

bool InputFile::can_move_back() const { return ::lseek(fd_, 0, SEEK_CUR) >= 0; }

void InputFile::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0)
    throw system_error("cannot move back to the start of " + name_);
}

void InputFile::rewind_past_byte_order_mark() {
  rewind();
  char start[BYTE_ORDER_MARK.size()];
  std::size_t got = 0;
  // One read may give fewer than three bytes, so this goes on until the buffer is full or the
  // input ends. A shorter input cannot equal the mark and is rewound; after a match the position
  // stays at 3.
  while (got < sizeof start) {
    const std::size_t n = read(start + got, sizeof start - got);
    if (n == 0) break;
    got += n;
  }
  if (std::string_view(start, got) != BYTE_ORDER_MARK) rewind();
}

}  // namespace orvelle::input
