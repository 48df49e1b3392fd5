#include "progress/log_data.h"

#include <utility>

namespace orvelle::progress {

LogData::LogData() : posted_place_(0) { members_.push_back(LogMember{"posted_skus", LogValue{}}); }

LogData::LogData(LogObject members, std::size_t posted_place, PostedSkus posted)
    : members_(std::move(members)), posted_place_(posted_place), posted_(std::move(posted)) {
  // The stand-in carries no information; resetting it keeps equality a
  // matter of what is written.
  members_.at(posted_place_).value = LogValue{};
  posted_.settle();
}

bool LogData::add_posted(std::string_view sku) {
  return posted_.add_text_once(sku);
}

bool operator==(const LogData& a, const LogData& b) {
  return a.posted_place_ == b.posted_place_ && a.posted_ == b.posted_ && a.members_ == b.members_;
}

}  // namespace orvelle::progress
