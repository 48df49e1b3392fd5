#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvelle::test_support {

// A fresh folder for one test. Removed when the test passed; kept, and its
// place printed, when it failed, so its files can be looked at.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes bytes to a file below the folder, creating folders on the way.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const;
  // Reads a whole file.
  static std::string read(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

}  // namespace orvelle::test_support
