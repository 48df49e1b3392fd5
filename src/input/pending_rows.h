#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The rows still to upload, in file order: their SKU and image values only,
// packed into one buffer, since a run can have a million of them.
namespace orvelle::input {

class PendingRows {
 public:
  void add(std::string_view sku, std::string_view image);
  std::size_t size() const { return ends_.size() / 2; }
  std::string_view sku(std::size_t i) const { return part(2 * i); }
  std::string_view image(std::size_t i) const { return part(2 * i + 1); }

 private:
  std::string_view part(std::size_t k) const {
    const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(bytes_).substr(begin, ends_[k] - begin);
  }

  std::string bytes_;
  std::vector<std::size_t> ends_;
};

}  // namespace orvelle::input
