#include "progress/log_parser.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "progress/log_writer.h"

namespace orvelle::progress {
namespace {

// Hands over the text without the NUL bytes at its end, which a crash of
// the machine can leave where the file grew before its new bytes reached
// the disk. A NUL followed by anything else is handed over as a NUL, which
// no log holds: reading stops there.
class WithoutTrailingNuls {
 public:
  explicit WithoutTrailingNuls(const TextSource& source) : source_(source) {}

  std::string_view operator()() {
    if (ended_) return {};
    std::string_view piece = pending_.empty() ? source_() : std::exchange(pending_, {});
    if (piece.empty()) return end();
    const std::size_t nul = piece.find('\0');
    if (nul == std::string_view::npos) return piece;
    if (nul > 0) {
      pending_ = piece.substr(nul);
      return piece.substr(0, nul);
    }
    // Only NUL bytes may follow; they cost nothing to look through.
    for (std::string_view rest = piece; !rest.empty(); rest = source_()) {
      if (rest.find_first_not_of('\0') != std::string_view::npos) {
        ended_ = true;
        return std::string_view("\0", 1);
      }
    }
    return end();
  }

 private:
  std::string_view end() {
    ended_ = true;
    return {};
  }

  const TextSource& source_;
  std::string_view pending_;
  bool ended_ = false;
};

// Builds a LogData from the reader's events. The root must be an object;
// its "posted_skus" array goes straight into the compact PostedSkus.
class LogBuilder : public JsonEvents {
 public:
  // text_size: the whole text's length when known, else 0.
  explicit LogBuilder(std::uint64_t text_size) : text_size_(text_size) {}

  std::optional<LogData> result() {
    if (!done_ || !posted_place_ || !posted_is_array_) return std::nullopt;
    return LogData(std::move(root_), *posted_place_, std::move(posted_));
  }

  // After a reading cut short: what was complete before the end of the
  // text, when the text ends part way through the log once the
  // "posted_skus" array has begun. The member whose value the end cut off
  // is left out; so is an element of the array that the end cuts.
  std::optional<LogData> complete_before_the_cut() {
    if (done_ || stack_.empty() || !posted_place_ || !posted_is_array_) return std::nullopt;
    Frame& root = stack_.front();
    auto& members = std::get<LogObject>(root.value.data);
    const bool inside_posted = stack_.size() >= 2 && stack_[1].is_posted;
    const bool member_cut = stack_.size() >= 2 ? !inside_posted : root_value_pending_;
    // A member given before keeps the value it had then.
    if (member_cut && root.place != *posted_place_ && root_key_added_) members.pop_back();
    return LogData(std::move(members), *posted_place_, std::move(posted_));
  }

  bool null_value() override { return deliver(LogValue{nullptr}, 1); }
  bool boolean(bool value) override { return deliver(LogValue{value}, 1); }
  bool number(std::string_view text) override {
    return deliver(LogValue{LogNumber{std::string(text)}}, text.size());
  }

  bool text(std::string& value) override {
    if (in_posted()) {
      posted_.add_text(value);
      return true;
    }
    const std::size_t size = value.size();
    return deliver(LogValue{std::move(value)}, size);
  }

  bool start_object() override { return open(Frame{LogValue{LogObject{}}}); }

  bool key(std::string& name) override {
    if (!spend(name.size())) return false;
    Frame& frame = stack_.back();
    auto& members = std::get<LogObject>(frame.value.data);
    const auto [found, added] = frame.places.try_emplace(name, members.size());
    if (added) members.push_back(LogMember{std::move(name), LogValue{}});
    frame.place = found->second;
    if (stack_.size() == 1) {
      if (members[frame.place].name == "posted_skus") posted_place_ = frame.place;
      root_key_added_ = added;
      root_value_pending_ = true;
    }
    return true;
  }

  bool end_object() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (stack_.empty()) {
      root_ = std::get<LogObject>(std::move(frame.value.data));
      done_ = true;
      return true;
    }
    return deliver(std::move(frame.value), 0);
  }

  bool start_array() override {
    if (stack_.empty()) return false;
    if (at_posted_member()) {
      posted_ = PostedSkus{};
      // Each SKU is written with more bytes than it is kept with.
      posted_.reserve(0, static_cast<std::size_t>(text_size_));
      posted_is_array_ = true;
      return open(Frame{LogValue{}, {}, 0, true});
    }
    return open(Frame{LogValue{LogArray{}}});
  }

  bool end_array() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.is_posted) {
      root_value_pending_ = false;
      return true;
    }
    return deliver(std::move(frame.value), 0);
  }

 private:
  struct Frame {
    LogValue value;
    // Objects: where each name sits, and where the next value goes.
    std::unordered_map<std::string, std::size_t> places = {};
    std::size_t place = 0;
    bool is_posted = false;
  };

  bool in_posted() const { return !stack_.empty() && stack_.back().is_posted; }

  bool at_posted_member() const {
    return stack_.size() == 1 && posted_place_ && stack_.back().place == *posted_place_;
  }

  // Counts what is kept besides the SKUs; false past the limit.
  bool spend(std::size_t bytes) {
    extras_ += bytes + 1;
    return extras_ <= kMaxLogExtras;
  }

  bool open(Frame frame) {
    // Only an object can be the root.
    if (stack_.empty() && !std::holds_alternative<LogObject>(frame.value.data)) return false;
    if (!frame.is_posted && !spend(0)) return false;
    stack_.push_back(std::move(frame));
    return true;
  }

  // A value that is not a text of "posted_skus"; size: what it costs.
  bool deliver(LogValue value, std::size_t size) {
    if (stack_.empty() || !spend(size)) return false;
    Frame& frame = stack_.back();
    if (frame.is_posted) {
      std::string written;
      append_json_value(written, value);
      posted_.add_written(written);
      return true;
    }
    if (auto* array = std::get_if<LogArray>(&frame.value.data)) {
      array->push_back(std::move(value));
      return true;
    }
    // A later "posted_skus" that is not an array replaces the array.
    if (at_posted_member()) posted_is_array_ = false;
    std::get<LogObject>(frame.value.data)[frame.place].value = std::move(value);
    if (stack_.size() == 1) root_value_pending_ = false;
    return true;
  }

  std::uint64_t text_size_;
  std::vector<Frame> stack_;
  LogObject root_;
  std::optional<std::size_t> posted_place_;
  PostedSkus posted_;
  bool posted_is_array_ = false;
  bool done_ = false;
  std::size_t extras_ = 0;
  // Of the last member name of the root: whether it was new, and whether
  // its value is still to come.
  bool root_key_added_ = false;
  bool root_value_pending_ = false;
};

TextSource whole(std::string_view text) {
  return [text, given = false]() mutable -> std::string_view {
    if (given) return {};
    given = true;
    return text;
  };
}

}  // namespace

LogTextReading read_log_text(const TextSource& source, std::uint64_t size) {
  WithoutTrailingNuls content(source);
  LogBuilder builder(size);
  const JsonEnd end =
      read_json([&content] { return content(); }, builder, JsonLimits{512, kMaxLogToken});
  LogTextReading reading;
  if (end == JsonEnd::complete) {
    if ((reading.data = builder.result())) reading.kind = LogTextReading::Kind::log;
  } else if (end == JsonEnd::cut_short) {
    if ((reading.data = builder.complete_before_the_cut())) {
      reading.kind = LogTextReading::Kind::cut_short;
    }
  }
  return reading;
}

std::optional<LogData> parse_log_text(std::string_view text) {
  LogTextReading reading = read_log_text(whole(text));
  if (reading.kind != LogTextReading::Kind::log) return std::nullopt;
  return std::move(reading.data);
}

std::optional<LogData> recover_cut_log_text(std::string_view text) {
  LogTextReading reading = read_log_text(whole(text));
  if (reading.kind != LogTextReading::Kind::cut_short) return std::nullopt;
  return std::move(reading.data);
}

}  // namespace orvelle::progress
