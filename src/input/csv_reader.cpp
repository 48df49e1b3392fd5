/*
 * Parses CSV from one block of input at a time, so a file need not fit in memory. read_record
 * splits a record into values through read_value and take_run, and a sink decides which are
 * stored: all for the header, two for a row, none when the header is skipped on a restart. fill
 * loads each block over the last, so bytes still needed must be copied out first. record_number_
 * has to be set before a record is read, because fault messages name the row from it.
 */
#include "input/csv_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "input/mandatory_fields.h"
#include "util/display_text.h"

namespace orvelle::input {
namespace {

constexpr int END_OR_BAD_BYTE = -1;

// find_run_end takes the lowest set bit of a loaded word for the earliest byte in memory, which
// holds on little-endian machines only.
static_assert(std::endian::native == std::endian::little);

// The index of the first byte that is stop, CR, LF or NUL, or size. Values
// are mostly plain text, so this looks at eight bytes at a time.
std::size_t find_run_end(const char* data, std::size_t size, char stop) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  // Sets the high bit of the lowest zero byte (higher ones may be set
  // wrongly, which the lowest set bit ignores).
  const auto zero_bytes = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  // The product repeats stop in all eight bytes, so that an XOR turns each match into a zero byte:
  // ',' (0x2C) gives 0x2C2C2C2C2C2C2C2C.
  const std::uint64_t stops = ONES * static_cast<unsigned char>(stop);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    const std::uint64_t hits = zero_bytes(word ^ stops) | zero_bytes(word ^ (ONES * '\r')) |
                               zero_bytes(word ^ (ONES * '\n')) | zero_bytes(word);
    // For "ab,defgh" and a comma the lowest mark is bit 23, and 23 / 8 is index 2. A wrong mark
    // lies above a true one of the same test, so the lowest bit of the four tests together is a
    // true one.
    if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits) / 8);
  }
  for (; i < size; ++i) {
    const char c = data[i];
    if (c == stop || c == '\r' || c == '\n' || c == '\0') break;
  }
  return i;
}

std::string record_label(std::size_t number) {
  if (number == 0) return "Invalid CSV header.";
  return "Invalid row " + std::to_string(number) + ".";
}

std::string not_utf8_reason() { return "It contains bytes that are not valid UTF-8."; }

std::string long_value_reason() {
  return "It contains a value longer than " + std::to_string(MAX_VALUE_SIZE) + " bytes.";
}

}  // namespace

// buffer_for is called once per value, in order from index 0. A dropped value is still parsed and
// held to the same limits as a stored one.
class CsvReader::ValueSink {
 public:
  virtual ~ValueSink() = default;
  // The buffer for the value at index, or nullptr to drop it.
  virtual std::string* buffer_for(std::size_t index) = 0;
};

class CsvReader::HeaderSink final : public ValueSink {
 public:
  explicit HeaderSink(std::vector<std::string>& names) : names_(names) { names_.clear(); }

  std::string* buffer_for(std::size_t index) override {
    // The names are kept whole, so their total is bounded as well as each
    // one: a header may run over many lines through quoted line breaks.
    if (index > 0) add_to_total(names_[index - 1].size() + 1);
    names_.emplace_back();
    return &names_.back();
  }

  // buffer_for counts a name only when the next one starts, so the last is counted here: sku,image
  // makes 3 + 1 + 5 = 9 bytes, delimiter included.
  void finish() {
    if (!names_.empty()) add_to_total(names_.back().size());
  }

 private:
  void add_to_total(std::size_t more) {
    total_ += more;
    if (total_ > MAX_VALUE_SIZE) {
      throw CsvError(CsvError::Kind::too_long, record_label(0) + " It is longer than " +
                                                   std::to_string(MAX_VALUE_SIZE) + " bytes.");
    }
  }

  std::vector<std::string>& names_;
  std::size_t total_ = 0;
};

class CsvReader::RowSink final : public ValueSink {
 public:
  explicit RowSink(CsvReader& reader) : reader_(reader) {}

  std::string* buffer_for(std::size_t index) override {
    if (index == reader_.sku_position_) return &reader_.sku_value_;
    if (index == reader_.image_position_) return &reader_.image_value_;
    return nullptr;
  }

 private:
  CsvReader& reader_;
};

class CsvReader::DropSink final : public ValueSink {
 public:
  std::string* buffer_for(std::size_t) override { return nullptr; }
};

// A block_size of 0 is raised to 1, as a read of no bytes would pass for the end of the input.
CsvReader::CsvReader(InputFile& input, Dialect dialect, std::size_t block_size,
                     std::function<bool()> cancel_requested)
    : input_(input),
      dialect_(dialect),
      block_size_(std::max<std::size_t>(block_size, 1)),
      cancel_requested_(std::move(cancel_requested)),
      block_(std::make_unique_for_overwrite<char[]>(block_size_)),
      sku_position_(std::string::npos),
      image_position_(std::string::npos) {
  block_start_ = input_.position();
}

std::unique_ptr<CsvReader> CsvReader::reading_at(InputFile& input, const CsvReader& layout,
                                                 std::size_t block_size) {
  auto reader = std::make_unique<CsvReader>(input, layout.dialect_, block_size);
  reader->reads_at_offsets_ = true;
  reader->names_ = layout.names_;
  reader->distinct_names_ = layout.distinct_names_;
  reader->sku_position_ = layout.sku_position_;
  reader->image_position_ = layout.image_position_;
  // With nothing buffered and the end marked, next_row returns false until seek clears the mark.
  reader->at_end_ = true;
  return reader;
}

CsvReader::~CsvReader() = default;

bool CsvReader::read_header() {
  record_number_ = 0;
  HeaderSink sink(names_);
  const std::size_t count = read_record(sink);
  sink.finish();

  std::unordered_set<std::string_view> distinct(names_.begin(), names_.end());
  distinct_names_ = distinct.size();
  sku_position_ = image_position_ = std::string::npos;
  // Runs on after a match so that a repeated name keeps its last position: sku,image,sku gives
  // sku_position_ 2.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == MANDATORY_FIELDS[0]) sku_position_ = i;
    if (names_[i] == MANDATORY_FIELDS[1]) image_position_ = i;
  }
  record_number_ = 1;
  return count > 0;
}

bool CsvReader::has_field(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool CsvReader::next_row(Row& row) {
  RowSink sink(*this);
  const std::size_t count = read_record(sink);
  if (count == 0) return false;
  // Counted up only after the record was read, so that a fault within it names this row.
  row.number = record_number_++;
  row.offset = record_start_;
  // With the header sku,image,sku a row of four values has 2 + 1 = 3 entries.
  row.entries = distinct_names_ + (count > names_.size() ? 1 : 0);
  row.values = count;
  row.sku.reset();
  row.image.reset();
  // A short row leaves the text of an earlier one in sku_value_, so the count decides whether
  // there is a value. A position of npos is never below it.
  if (sku_position_ < count) row.sku = sku_value_;
  if (image_position_ < count) row.image = image_value_;
  return true;
}

void CsvReader::restart_after_header() {
  input_.rewind_past_byte_order_mark();
  block_start_ = input_.position();
  pos_ = end_ = valid_end_ = 0;
  at_end_ = false;
  utf8_.reset();
  record_number_ = 0;
  DropSink header;
  read_record(header);
  record_number_ = 1;
}

void CsvReader::seek(std::uint64_t offset, std::size_t row_number) {
  block_start_ = offset;
  // fill adds end_ to block_start_ before it reads, so end_ must be 0 for the next read to start
  // at offset.
  pos_ = end_ = valid_end_ = 0;
  at_end_ = false;
  utf8_.reset();
  record_number_ = row_number;
}

std::size_t CsvReader::read_record(ValueSink& sink) {
  for (;;) {
    if (pos_ == end_ && !fill()) return 0;
    const char c = block_[pos_];
    // A bad byte ends the skipping too, so that it is reported as a fault of the record it would
    // start.
    if (pos_ >= valid_end_ || (c != '\n' && c != '\r')) break;
    ++pos_;
    if (c == '\r' && peek() == '\n') ++pos_;
  }
  // Taken before any value is read, because fill changes both parts of the sum.
  record_start_ = block_start_ + pos_;
  std::size_t count = 0;
  for (;;) {
    std::string* out = sink.buffer_for(count);
    if (out != nullptr) out->clear();
    value_index_ = count;
    ++count;
    if (read_value(out)) return count;
  }
}

bool CsvReader::read_value(std::string* out) {
  std::size_t size = 0;
  if (dialect_.skip_leading_spaces) {
    while (peek() == ' ') ++pos_;
  }
  if (peek() == static_cast<unsigned char>(dialect_.quote)) {
    ++pos_;
    read_quoted_part(out, size);
  }
  // Plain text, or whatever follows the quoted part: taken literally.
  for (;;) {
    if (!take_run(out, size, dialect_.delimiter)) return true;
    const char c = block_[pos_++];
    if (c == dialect_.delimiter) return false;
    if (c == '\n') return true;
    if (c == '\r') {
      if (peek() == '\n') ++pos_;
      return true;
    }
    fail(CsvError::Kind::nul, "It contains a NUL character.");
  }
}

bool CsvReader::take_run(std::string* out, std::size_t& size, char stop) {
  for (;;) {
    if (pos_ == end_ && !fill()) return false;
    const std::size_t run_end = pos_ + find_run_end(block_.get() + pos_, valid_end_ - pos_, stop);
    // Checked before the append, so that a stored value never exceeds the limit.
    grow_value(size, run_end - pos_);
    if (out != nullptr) out->append(block_.get() + pos_, run_end - pos_);
    pos_ = run_end;
    if (pos_ < valid_end_) return true;
    // The run reached valid_end_: a bad byte follows if the block holds more, otherwise the value
    // goes on in the next block.
    if (valid_end_ < end_) fail(CsvError::Kind::not_utf8, not_utf8_reason());
  }
}

void CsvReader::read_quoted_part(std::string* out, std::size_t& size) {
  for (;;) {
    // Taken as a value, the rest of the file would hide every row after
    // it: not one of them would be checked, looked up or reported.
    if (!take_run(out, size, dialect_.quote)) {
      fail(CsvError::Kind::open_quote, "A quote opened in " + column_label() + " is never closed.");
    }
    const char c = block_[pos_++];
    if (c == dialect_.quote) {
      // In "a""b" the quote after a is followed by another, so one is stored and reading goes on;
      // the quote after b is not, so the part ends.
      if (peek() != static_cast<unsigned char>(dialect_.quote)) return;
      ++pos_;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && peek() == '\n') ++pos_;
    } else {
      fail(CsvError::Kind::nul, "It contains a NUL character.");
    }
    grow_value(size, 1);
    if (out != nullptr) out->push_back(c == '\r' ? '\n' : c);
  }
}

// May load a new block and reset pos_, so callers copy the current byte out first.
int CsvReader::peek() {
  if (pos_ == end_ && !fill()) return END_OR_BAD_BYTE;
  if (pos_ >= valid_end_) return END_OR_BAD_BYTE;
  return static_cast<unsigned char>(block_[pos_]);
}

bool CsvReader::fill() {
  if (cancel_requested_ && cancel_requested_()) throw ReadCancelled{};
  if (at_end_) return false;
  // Uses the size of the old block, so it has to come before end_ is replaced.
  block_start_ += end_;
  pos_ = 0;
  end_ = reads_at_offsets_ ? input_.read_at(block_.get(), block_size_, block_start_)
                           : input_.read(block_.get(), block_size_);
  // The validator carries its state from block to block, so a character split between two is not
  // taken for a bad one.
  valid_end_ = utf8_.check(std::string_view(block_.get(), end_));
  if (end_ > 0) return true;
  at_end_ = true;
  // A character cut off by the end of the input belongs to the record
  // being read.
  if (!utf8_.complete()) fail(CsvError::Kind::not_utf8, not_utf8_reason());
  return false;
}

void CsvReader::fail(CsvError::Kind kind, std::string_view reason) const {
  throw CsvError(kind, record_label(record_number_) + " " + std::string(reason));
}

void CsvReader::grow_value(std::size_t& size, std::size_t more) const {
  size += more;
  if (size > MAX_VALUE_SIZE) fail(CsvError::Kind::too_long, long_value_reason());
}

std::string CsvReader::column_label() const {
  std::string label = "column " + std::to_string(value_index_ + 1);
  // The header's own names are not known until it has been read.
  if (record_number_ > 0 && value_index_ < names_.size() && !names_[value_index_].empty()) {
    label += " (" + util::display_value(names_[value_index_]) + ")";
  }
  return label;
}

}  // namespace orvelle::input
