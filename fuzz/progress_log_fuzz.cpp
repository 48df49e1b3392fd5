// Reads any bytes as a progress log. Whatever reads as a log must be written
// as plain ASCII that reads back to the same log, writing that again must give
// the same bytes, and appending a SKU must change only the text from the end
// of the array on. Whatever is recovered from a cut log must be a log too;
// the written form cut anywhere after the array's opening bracket must give
// back the elements before the cut, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
  append_posted_element(expected, grown.posted(), grown.posted_count() - 1);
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
  const PostedSkus& kept = recovered->posted();
  require(kept.size() <= log.posted_count());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    require(kept.element(i) == log.posted().element(i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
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
