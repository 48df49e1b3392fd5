#pragma once

#include <cstddef>
#include <string_view>

#include "progress/log_value.h"
#include "progress/posted_skus.h"

// The progress log in memory: a JSON object whose "posted_skus" array lists
// the uploaded SKUs in upload order. Further members of a log read from disk
// keep their values and their places among the members.
namespace orvelle::progress {

class LogData {
 public:
  // The fresh log: an object with an empty "posted_skus" array.
  LogData();
  // members in stored order, one of them named "posted_skus" at posted_place;
  // the value held there is ignored, posted holds that array's elements.
  LogData(LogObject members, std::size_t posted_place, PostedSkus posted);

  // Members in stored order. The value at posted_place() stands in for the
  // array, whose elements are posted().
  const LogObject& members() const { return members_; }
  std::size_t posted_place() const { return posted_place_; }
  const PostedSkus& posted() const { return posted_; }

  // The number of elements of "posted_skus", texts or not.
  std::size_t posted_count() const { return posted_.size(); }
  bool is_posted(std::string_view sku) const { return posted_.contains(sku); }
  // See PostedSkus::prefetch.
  void prefetch(std::string_view sku) const { posted_.prefetch(sku); }
  // Appends sku to "posted_skus" unless it is listed already, which keeps
  // every SKU once. Returns whether it was appended.
  bool add_posted(std::string_view sku);
  // See PostedSkus::reserve.
  void make_room(std::size_t skus, std::size_t bytes) { posted_.reserve(skus, bytes); }

  friend bool operator==(const LogData& a, const LogData& b);

 private:
  LogObject members_;
  std::size_t posted_place_;
  PostedSkus posted_;
};

}  // namespace orvelle::progress
