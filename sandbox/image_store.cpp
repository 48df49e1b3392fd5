/*
 * Writes each image to a temporary file inside the product's folder and renames it into place.
 * store() prepares the folder with make_folder(), has write_temporary() write the bytes, and lets
 * written_, the last image written per folder, decide whether the rename may replace a file and
 * which old image is removed afterwards.
 */
#include "sandbox/image_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "sandbox/url_decoding.h"

namespace orvelle::sandbox {
namespace {

namespace fs = std::filesystem;

// "img/a.jpg" is cut to "a.jpg"; "img/" has nothing after the slash and falls back to "image".
std::string base_name(std::string_view file_name) {
  const auto slash = file_name.find_last_of('/');
  const std::string_view base =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  return file_name_safe(base.empty() ? "image" : base);
}

// A folder of its own, not a link to one elsewhere.
void make_folder(const fs::path& folder) {
  // symlink_status does not follow links; status would report a link to a folder as a folder and
  // let images land outside the store.
  const fs::file_status status = fs::symlink_status(folder);
  if (status.type() == fs::file_type::not_found) {
    fs::create_directory(folder);
  } else if (status.type() != fs::file_type::directory) {
    throw std::runtime_error(folder.string() + " is there and is not a folder");
  }
}

// Writes the bytes to a new file in the folder; returns its path.
fs::path write_temporary(const fs::path& folder, std::string_view bytes) {
  std::string name = (folder / ".upload-XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    throw fs::filesystem_error("cannot write", folder,
                               std::error_code(errno, std::generic_category()));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before close and unlink, which may change errno.
      const std::error_code error(errno, std::generic_category());
      close(fd);
      unlink(name.c_str());
      throw fs::filesystem_error("cannot write", name, error);
    }
    written += static_cast<std::size_t>(n);
  }
  // A write error may surface only at close, so the file counts as written once that succeeds.
  if (close(fd) != 0) {
    const std::error_code error(errno, std::generic_category());
    unlink(name.c_str());
    throw fs::filesystem_error("cannot write", name, error);
  }
  return name;
}

}  // namespace

fs::path ImageStore::store(std::string_view product_id, std::string_view file_name,
                           std::string_view bytes) {
  if (product_id.empty()) throw std::runtime_error("an image needs a product id");
  const fs::path folder = folder_ / file_name_safe(product_id);
  const fs::path file = folder / base_name(file_name);
  fs::create_directories(folder_);
  make_folder(folder);
  const auto earlier = written_.find(folder);
  const bool replaces_own = earlier != written_.end() && earlier->second == file;
  const fs::path temporary = write_temporary(folder, bytes);
  // Only the sandbox's own image may be replaced; checked by the rename
  // itself, so that nothing can come in between.
  const unsigned int flags = replaces_own ? 0 : RENAME_NOREPLACE;
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), flags) != 0) {
    const std::error_code error(errno, std::generic_category());
    fs::remove(temporary);
    if (error == std::errc::file_exists) {
      throw std::runtime_error(file.string() +
                               " is there already and was not written by the sandbox");
    }
    throw fs::filesystem_error("cannot rename into place", temporary, file, error);
  }
  std::error_code error;
  // If something other than a regular file now stands at the old image's path, it is left alone.
  if (earlier != written_.end() && !replaces_own &&
      fs::symlink_status(earlier->second).type() == fs::file_type::regular) {
    fs::remove(earlier->second, error);
  }
  // Comes after the removal: earlier refers to this same entry, and once it named the new file the
  // removal would delete that one.
  written_[folder] = file;
  return file;
}

}  // namespace orvelle::sandbox
