// Reads any bytes as a progress log. Whatever reads as a log must be written
// as plain ASCII that reads back to the same log, writing that again must give
// the same bytes, and appending a SKU must change only the text from the end
// of the array on. Whatever is recovered from a cut log must be a log too;
// the written form cut anywhere after the array's opening bracket must give
// back the elements before the cut, in order. Read in pieces of any size,
// the bytes must read as they do whole; and the JSON reader beneath must
// take exactly the texts that another JSON parser takes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "progress/json_reader.h"
#include "progress/log_data.h"
#include "progress/log_parser.h"
#include "progress/log_writer.h"

namespace {

using namespace orvelle::progress;

void require(bool holds) {
  if (!holds) std::abort();
}

bool is_plain_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void check_append(const LogData& log, const std::string& written, std::string_view sku) {
  LogData grown = log;
  if (!grown.add_posted(sku)) return;
  const std::string after = log_text_after_posted(log);
  require(written.ends_with(after));
  std::string expected = written.substr(0, written.size() - after.size());
  append_posted_element(expected, grown.posted().last(), grown.posted_count() == 1);
  expected.append(after);
  require(log_text(grown) == expected);
  require(grown.is_posted(sku));
}

void check_written_back(const LogData& log) {
  const std::string written = log_text(log);
  require(is_plain_ascii(written));
  const auto again = parse_log_text(written);
  require(again.has_value() && *again == log);
}

void check_cut(const LogData& log, const std::string& written, std::size_t at) {
  const LogData no_elements(log.members(), log.posted_place(), PostedSkus{});
  const std::string bare = log_text(no_elements);
  // Just past the opening bracket of "posted_skus".
  const std::size_t array_begins = bare.size() - log_text_after_posted(no_elements).size();
  const std::size_t cut = array_begins + at % (written.size() - array_begins);
  const auto recovered = recover_cut_log_text(std::string_view(written).substr(0, cut));
  require(recovered.has_value());
  check_written_back(*recovered);
  const auto elements = [](const PostedSkus& posted) {
    std::vector<std::pair<std::string, bool>> all;
    posted.for_each([&all](PostedSkus::Element element) {
      all.emplace_back(std::string(element.bytes), element.text);
    });
    return all;
  };
  const auto kept = elements(recovered->posted());
  const auto whole = elements(log.posted());
  require(kept.size() <= whole.size());
  require(std::equal(kept.begin(), kept.end(), whole.begin()));
}

// Takes every event, and notes a number beyond the range of a double, which
// the other parser refuses although it is valid JSON.
class AnyJson : public JsonEvents {
 public:
  bool overflowed = false;
  bool null_value() override { return true; }
  bool boolean(bool) override { return true; }
  bool number(std::string_view text) override {
    if (std::isinf(std::strtod(std::string(text).c_str(), nullptr))) overflowed = true;
    return true;
  }
  bool text(std::string&) override { return true; }
  bool key(std::string&) override { return true; }
  bool start_object() override { return true; }
  bool end_object() override { return true; }
  bool start_array() override { return true; }
  bool end_array() override { return true; }
};

TextSource in_pieces(std::string_view text, std::size_t size) {
  return [text, size, at = std::size_t{0}]() mutable {
    const std::string_view piece = text.substr(at, size);
    at += piece.size();
    return piece;
  };
}

void check_json_reader(std::string_view text) {
  // The other parser takes a NUL byte for the end of its input.
  if (text.find('\0') != std::string_view::npos) return;
  AnyJson events;
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  const JsonEnd end = read_json(in_pieces(text, text.size() + 1), events, {kNoLimit, kNoLimit});
  const bool taken = nlohmann::json::accept(text);
  if (taken) {
    // A number that runs to the end counts as cut, digits may be missing.
    require(end == JsonEnd::complete ||
            (end == JsonEnd::cut_short && text.back() >= '0' && text.back() <= '9'));
  }
  if (end == JsonEnd::complete && !events.overflowed) require(taken);
}

void check_pieces(std::string_view text, std::size_t size) {
  const LogTextReading whole = read_log_text(in_pieces(text, text.size() + 1));
  const LogTextReading pieces = read_log_text(in_pieces(text, size));
  require(whole.kind == pieces.kind);
  require(whole.data == pieces.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_json_reader(text);
  if (size > 0) check_pieces(text, data[0] % 7 + 1);
  const auto log = parse_log_text(text);
  if (!log) {
    if (const auto recovered = recover_cut_log_text(text)) check_written_back(*recovered);
    return 0;
  }

  const std::string written = log_text(*log);
  require(is_plain_ascii(written));
  const auto again = parse_log_text(written);
  require(again.has_value());
  require(*again == *log);
  require(log_text(*again) == written);

  check_append(*log, written, text.substr(0, 12));
  check_cut(*log, written, size);
  return 0;
}
