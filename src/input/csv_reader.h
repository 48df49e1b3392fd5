#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "input/csv_dialect.h"
#include "input/input_file.h"
#include "util/utf8.h"

// Reads the input CSV file record by record: a header, then rows seen
// through the header's field names.
//
// Line breaks (CR LF, CR, LF) each read as one line feed, also inside quoted
// values. A line with no characters at all is skipped; any other line starts
// a record, which runs over several lines while a quoted value is open. A
// value may start with skipped spaces, then a quoted part (in which two
// quote characters in a row stand for one), then literal text up to the
// delimiter or the line end; a quoted part still open at the end of the
// input is a fault: it would take in every row after it.
namespace orvelle::input {

// The longest value the reader accepts, and the longest header.
inline constexpr std::size_t MAX_VALUE_SIZE = 1024 * 1024;

// A record that cannot be read: bytes that are not UTF-8, a NUL character,
// a value longer than MAX_VALUE_SIZE, a header longer than that, a quote
// that is never closed. what() is the message for the user; it names the
// row, or the header.
class CsvError : public std::runtime_error {
 public:
  enum class Kind { not_utf8, nul, too_long, open_quote };

  CsvError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Reading stopped because the reader's cancel check asked it to. Not a
// fault of the input, so not a std::exception: whoever gave the check
// decides what it means.
struct ReadCancelled {};

// One record after the header, as the mapping from field name to value.
// The views point into the reader and stay valid until its next call.
struct Row {
  // 1 for the first record after the header. Skipped empty lines do not
  // count; a record over several lines counts once.
  std::size_t number = 0;
  // Where the record starts in the input, in bytes from the start of the
  // file: a reader made with CsvReader::reading_at finds it there again.
  std::uint64_t offset = 0;
  // Entries of the mapping: one per distinct field name, plus one holding
  // the surplus values when the record is longer than the header.
  std::size_t entries = 0;
  // Values of the record.
  std::size_t values = 0;
  // The value at the last position of "sku" and of "image" in the header;
  // absent when the record ends before that position or the header lacks
  // the name.
  std::optional<std::string_view> sku;
  std::optional<std::string_view> image;
};

class CsvReader {
 public:
  static constexpr std::size_t BLOCK_SIZE = 1024 * 1024;

  // Reads nothing yet. The input stays owned by the caller and must outlive
  // the reader; reading starts at its current position and goes on from
  // where the reader left it, so whoever moves the input in between must
  // start over with restart_after_header. block_size is the size of each
  // read (small ones let tests split the input anywhere). cancel_requested,
  // when given, is asked before every read: a single record can be a
  // gigabyte long, so asking between records would not be enough.
  CsvReader(InputFile& input, Dialect dialect, std::size_t block_size = BLOCK_SIZE,
            std::function<bool()> cancel_requested = {});
  // A reader that reads rows again where an earlier pass found them, with
  // the dialect and the header of layout (which has read its header), and
  // leaves the input's position alone, so that it can read while layout's
  // pass goes on. It reads nothing until seek.
  static std::unique_ptr<CsvReader> reading_at(InputFile& input, const CsvReader& layout,
                                               std::size_t block_size);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Reads the first record as the field names. Returns false when the
  // input holds no record. Throws CsvError, or std::runtime_error when the
  // input cannot be read, or ReadCancelled.
  bool read_header();
  // The field names as read, repeated ones included.
  const std::vector<std::string>& field_names() const { return names_; }
  bool has_field(std::string_view name) const;

  // Reads the next row into row. Returns false at the end of the input.
  // Throws like read_header.
  bool next_row(Row& row);

  // For a second pass over the rows: moves the input back to its start
  // (past a byte-order mark, as the first pass began), forgets what was
  // buffered, and skips the header record (the first line, or all of its
  // lines when a quoted name runs over several). The field names read
  // before stay. Throws like read_header.
  void restart_after_header();

  // For a reader made with reading_at: the next row read starts at offset
  // (a Row::offset) and is numbered row_number.
  void seek(std::uint64_t offset, std::size_t row_number);

 private:
  // Where read_record puts each value of a record.
  class ValueSink;
  class HeaderSink;
  class RowSink;
  class DropSink;

  // Reads one record, skipping empty lines before it, and hands its values
  // to sink. Returns the number of values, 0 at the end of the input.
  std::size_t read_record(ValueSink& sink);
  // Reads one value into out (nullptr drops it). Returns true when the
  // value ends its record.
  bool read_value(std::string* out);
  void read_quoted_part(std::string* out, std::size_t& size);
  // Takes the bytes before the next one that may end a run (stop, a line
  // break, NUL) into out, and leaves pos_ on that byte. Returns false at the
  // end of the input.
  bool take_run(std::string* out, std::size_t& size, char stop);
  // The next byte without taking it; -1 at the end of the input or before a
  // byte that is not UTF-8.
  int peek();
  // Makes bytes available; false at the end of the input.
  bool fill();
  [[noreturn]] void fail(CsvError::Kind kind, std::string_view reason) const;
  void grow_value(std::size_t& size, std::size_t more) const;
  // "column 2 (image)": the value being read, by its place and its name.
  std::string column_label() const;

  InputFile& input_;
  Dialect dialect_;
  std::size_t block_size_;
  std::function<bool()> cancel_requested_;
  std::unique_ptr<char[]> block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  // Where block_ starts in the input; reading_at's readers read there
  // with read_at, the others at the input's position.
  std::uint64_t block_start_ = 0;
  bool reads_at_offsets_ = false;
  std::uint64_t record_start_ = 0;
  // Bytes before this index of the block are known to be UTF-8.
  std::size_t valid_end_ = 0;
  bool at_end_ = false;
  util::Utf8Validator utf8_;
  // The number of the record being read: 0 for the header; and the index
  // of its value being read.
  std::size_t record_number_ = 0;
  std::size_t value_index_ = 0;

  std::vector<std::string> names_;
  std::size_t distinct_names_ = 0;
  std::size_t sku_position_;
  std::size_t image_position_;
  std::string sku_value_;
  std::string image_value_;
};

}  // namespace orvelle::input
