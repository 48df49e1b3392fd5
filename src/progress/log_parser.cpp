#include "progress/log_parser.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "progress/log_writer.h"

namespace orvelle::progress {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxDepth = 512;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// nlohmann's error for a number too large for a double.
constexpr int kNumberOverflow = 406;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether text is exactly one JSON number.
bool is_json_number(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at > from;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits()) return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (!digits()) return false;
  }
  return at == text.size();
}

// The parser reports numbers as values, which loses "-0" and the digits of
// large or fractional numbers. Numbers appear in the text in the order the
// parser reports them, so their exact text is found by walking the text to
// the next run of number characters outside a string. Runs only the part the
// parser has accepted, where every such run is one number.
class NumberTokens {
 public:
  explicit NumberTokens(std::string_view text) : text_(text) {}

  // The next run of number characters, or an empty view at the end.
  std::string_view next() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        skip_string();
      } else if (c == '-' || is_digit(c)) {
        const std::size_t from = at_;
        while (at_ < text_.size() && is_number_char(text_[at_])) ++at_;
        return text_.substr(from, at_ - from);
      } else {
        ++at_;
      }
    }
    return {};
  }

 private:
  void skip_string() {
    ++at_;
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
    ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A copy of text in which every number is 0 padded with spaces to its
// length. The parser refuses numbers beyond the range of a double although
// they are valid JSON; in the copy it accepts exactly the texts that are
// valid JSON, and NumberTokens still finds the true digits in the original.
// Runs that are not numbers stay as they are, so the copy fails where the
// original does.
std::string with_numbers_zeroed(std::string_view text) {
  std::string copy(text);
  NumberTokens tokens(text);
  for (std::string_view token = tokens.next(); !token.empty(); token = tokens.next()) {
    if (!is_json_number(token)) continue;
    const auto at = static_cast<std::size_t>(token.data() - text.data());
    copy[at] = '0';
    copy.replace(at + 1, token.size() - 1, token.size() - 1, ' ');
  }
  return copy;
}

// Builds a LogData from the parser's events. The root must be an object;
// its "posted_skus" array goes straight into the compact PostedSkus.
class LogBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit LogBuilder(std::string_view text) : text_(text), numbers_(text) {}

  bool overflowed() const { return overflowed_; }

  std::optional<LogData> result() {
    if (!done_ || !posted_place_ || !posted_is_array_) return std::nullopt;
    return LogData(std::move(root_), *posted_place_, std::move(posted_));
  }

  // After a parse that failed: what was complete before the end of the
  // text, when the text ends part way through the log (not elsewhere) once
  // the "posted_skus" array has begun. The member whose value the end cut
  // off is left out; so is an element of the array that the end cuts.
  std::optional<LogData> complete_before_the_cut() {
    if (!cut_at_end_ || done_ || stack_.empty() || !posted_place_ || !posted_is_array_) {
      return std::nullopt;
    }
    Frame& root = stack_.front();
    auto& members = std::get<LogObject>(root.value.data);
    const bool inside_posted = stack_.size() >= 2 && stack_[1].is_posted;
    const bool member_cut = stack_.size() >= 2 ? !inside_posted : root_value_pending_;
    if (member_cut && root.place != *posted_place_ && root_key_added_) members.pop_back();
    return LogData(std::move(members), *posted_place_, std::move(posted_));
  }

  bool null() override { return deliver(LogValue{nullptr}); }
  bool boolean(bool value) override { return deliver(LogValue{value}); }
  bool number_integer(number_integer_t) override { return deliver_number(); }
  bool number_unsigned(number_unsigned_t) override { return deliver_number(); }
  bool number_float(number_float_t, const string_t&) override { return deliver_number(); }
  bool binary(binary_t&) override { return false; }

  bool string(string_t& value) override {
    if (in_posted()) {
      posted_.add_text(value);
      return true;
    }
    return deliver(LogValue{std::move(value)});
  }

  bool start_object(std::size_t) override { return open(Frame{LogValue{LogObject{}}}); }

  bool key(string_t& name) override {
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
    return deliver(std::move(frame.value));
  }

  bool start_array(std::size_t) override {
    if (stack_.empty()) return false;
    if (at_posted_member()) {
      posted_ = PostedSkus{};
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
    return deliver(std::move(frame.value));
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    overflowed_ = error.id == kNumberOverflow;
    // The position counts the end of the input as one more character.
    cut_at_end_ = position == text_.size() + 1;
    return false;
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

  bool open(Frame frame) {
    // Only an object can be the root; deep nesting is refused before the
    // recursive writer and destructors could exhaust the stack.
    if (stack_.empty() && !std::holds_alternative<LogObject>(frame.value.data)) return false;
    if (stack_.size() >= kMaxDepth) return false;
    stack_.push_back(std::move(frame));
    return true;
  }

  bool deliver_number() {
    const std::string_view text = numbers_.next();
    if (text.empty()) return false;
    // A number that runs to the end of the text may have lost digits to a
    // cut; no log can end in one, since it ends with its closing brace.
    if (text.data() + text.size() == text_.data() + text_.size()) {
      cut_at_end_ = true;
      return false;
    }
    return deliver(LogValue{LogNumber{std::string(text)}});
  }

  bool deliver(LogValue value) {
    if (stack_.empty()) return false;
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

  std::string_view text_;
  NumberTokens numbers_;
  std::vector<Frame> stack_;
  LogObject root_;
  std::optional<std::size_t> posted_place_;
  PostedSkus posted_;
  bool posted_is_array_ = false;
  bool done_ = false;
  bool overflowed_ = false;
  bool cut_at_end_ = false;
  // Of the last member name of the root: whether it was new, and whether
  // its value is still to come.
  bool root_key_added_ = false;
  bool root_value_pending_ = false;
};

enum class Reading { whole, cut_short };

std::optional<LogData> parse(std::string_view parsed_text, std::string_view original,
                             Reading reading, bool* overflowed) {
  LogBuilder builder(original);
  const bool ok = Json::sax_parse(parsed_text, &builder, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true);
  if (overflowed != nullptr) *overflowed = builder.overflowed();
  if (reading == Reading::cut_short) {
    if (ok) return std::nullopt;
    return builder.complete_before_the_cut();
  }
  if (!ok) return std::nullopt;
  return builder.result();
}

// The text without the NUL bytes at its end, which a crash of the machine
// can leave where the file grew before its new bytes reached the disk; nothing
// when a NUL stands anywhere else, which no log holds.
std::optional<std::string_view> without_trailing_nuls(std::string_view text) {
  const std::size_t first_nul = text.find('\0');
  if (first_nul == std::string_view::npos) return text;
  if (text.find_first_not_of('\0', first_nul) != std::string_view::npos) return std::nullopt;
  return text.substr(0, first_nul);
}

std::optional<LogData> read_text(std::string_view text, Reading reading) {
  const auto content = without_trailing_nuls(text);
  if (!content || content->starts_with(kByteOrderMark)) return std::nullopt;
  bool overflowed = false;
  auto log = parse(*content, *content, reading, &overflowed);
  if (log || !overflowed) return log;
  return parse(with_numbers_zeroed(*content), *content, reading, nullptr);
}

}  // namespace

std::optional<LogData> parse_log_text(std::string_view text) {
  return read_text(text, Reading::whole);
}

std::optional<LogData> recover_cut_log_text(std::string_view text) {
  if (parse_log_text(text)) return std::nullopt;
  return read_text(text, Reading::cut_short);
}

}  // namespace orvelle::progress
