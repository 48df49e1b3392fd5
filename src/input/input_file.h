#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/file_identity.h"

// The input CSV file, opened by the command-line layer for the whole run.
// The synchroniser reads it and moves it back to its start, never closes it.
namespace orvelle::input {

class InputFile {
 public:
  // Opens path for reading. Throws std::runtime_error with the reason when
  // it cannot be opened or is a directory.
  explicit InputFile(std::string path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The path exactly as typed.
  const std::string& name() const { return name_; }
  // The file that was opened.
  util::FileIdentity identity() const { return identity_; }

  // Reads up to size bytes at the current position; 0 at the end. Throws
  // std::runtime_error on a read error.
  std::size_t read(char* buffer, std::size_t size);
  // Reads up to size bytes at offset, leaving the current position where
  // it is; 0 at the end. Throws like read.
  std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset);
  // The current position, from the start of the file; 0 for a pipe.
  std::uint64_t position() const;
  // Whether the input can be moved back to its start: not so for a pipe.
  bool can_move_back() const;
  // Moves back to the start. Throws std::runtime_error when it cannot.
  void rewind();
  // Moves back to the start of the text: past the UTF-8 byte-order mark
  // that some programs write at the start of a file, when there is one.
  // Throws like rewind and read.
  void rewind_past_byte_order_mark();

 private:
  std::string name_;
  int fd_;
  util::FileIdentity identity_{};
};

}  // namespace orvelle::input
