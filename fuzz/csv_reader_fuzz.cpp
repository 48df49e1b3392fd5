// Reads any bytes as an input CSV file, as validation and the upload loop
// do. Whatever the bytes, reading must end without a crash or hang; the rows
// must not depend on how the input is split into blocks; a second pass after
// the header must give the rows of the first; a byte-order mark in front must
// change nothing; the SKU and image values read, written out as a run's
// report writes them, must read back the same; and a quote left open at the
// end, as a byte-by-byte model of the quoting rules finds it, must fail the
// read, which fails for that reason only when the model agrees.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/csv_dialect.h"
#include "input/csv_reader.h"
#include "input/csv_writer.h"
#include "input/input_file.h"

namespace {

using namespace orvelle::input;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

void require(bool holds) {
  if (!holds) std::abort();
}

struct SeenRow {
  std::size_t number;
  std::size_t entries;
  std::size_t values;
  std::optional<std::string> sku;
  std::optional<std::string> image;
  bool operator==(const SeenRow&) const = default;
};

struct Pass {
  bool failed = false;
  std::optional<CsvError::Kind> fault;
  Dialect dialect;
  std::vector<std::string> names;
  std::vector<SeenRow> rows;
  bool operator==(const Pass&) const = default;
};

std::optional<std::string> copy(const std::optional<std::string_view>& value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

void read_rows(CsvReader& reader, Pass& pass) {
  Row row;
  while (reader.next_row(row)) {
    pass.rows.push_back({row.number, row.entries, row.values, copy(row.sku), copy(row.image)});
  }
}

// Detects the dialect and reads the header and every row, with reads of
// block_size bytes. Returns nothing when no dialect can be decided.
std::optional<Pass> read_all(InputFile& input, std::size_t block_size, bool again) {
  input.rewind_past_byte_order_mark();
  std::optional<Dialect> dialect;
  try {
    dialect = detect_dialect(read_first_line(input));
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  if (!dialect) return std::nullopt;
  input.rewind_past_byte_order_mark();
  CsvReader reader(input, *dialect, block_size);
  Pass pass;
  pass.dialect = *dialect;
  try {
    if (!reader.read_header()) return pass;
    pass.names = reader.field_names();
    read_rows(reader, pass);
    if (again) {
      Pass second;
      reader.restart_after_header();
      read_rows(reader, second);
      require(second.rows == pass.rows);
    }
  } catch (const CsvError& error) {
    pass.failed = true;
    pass.fault = error.kind();
  }
  return pass;
}

// Whether a quoted part is still open at the end of text, read by the
// quoting rules alone, one byte at a time, knowing nothing of blocks, line
// ends or records.
bool quote_open_at_end(std::string_view text, const Dialect& dialect) {
  enum class State { value_start, plain, quoted, quote_in_quoted } state = State::value_start;
  const auto ends_value = [&](char c) { return c == dialect.delimiter || c == '\n' || c == '\r'; };
  for (const char c : text) {
    switch (state) {
      case State::value_start:
        if (c == ' ' && dialect.skip_leading_spaces) break;
        if (c == dialect.quote) {
          state = State::quoted;
        } else if (!ends_value(c)) {
          state = State::plain;
        }
        break;
      case State::plain:
        if (ends_value(c)) state = State::value_start;
        break;
      case State::quoted:
        if (c == dialect.quote) state = State::quote_in_quoted;
        break;
      case State::quote_in_quoted:
        // Two quotes in a row are one; a single one ended the quoted part.
        if (c == dialect.quote) {
          state = State::quoted;
        } else {
          state = ends_value(c) ? State::value_start : State::plain;
        }
        break;
    }
  }
  return state == State::quoted;
}

// A file in memory holding bytes, read through its /proc path as the input.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes) : fd_(memfd_create("input.csv", 0)) {
    require(fd_ >= 0);
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
      require(n > 0);
      written += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Writes the rows' SKU and image values as a report does and reads them back.
void require_report_round_trip(const Pass& pass) {
  const std::string_view names[] = {"sku", "image", "outcome", "detail"};
  std::string text = csv_header_line(names);
  std::vector<SeenRow> written;
  for (const SeenRow& row : pass.rows) {
    if (!row.sku || !row.image) continue;
    const std::string_view values[] = {*row.sku, *row.image, "not_reached", *row.sku};
    append_csv_record(text, values);
    written.push_back(row);
  }
  MemoryFile file(text);
  InputFile input(file.path());
  const std::optional<Pass> back = read_all(input, CsvReader::BLOCK_SIZE, false);
  require(back.has_value() && !back->failed && back->rows.size() == written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    require(back->rows[i].sku == written[i].sku && back->rows[i].image == written[i].image);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of the reads, so the fuzzer tries every
  // place where a block can end.
  const std::size_t small_block = 1 + data[0] % 16;
  ++data;
  --size;

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const MemoryFile file(bytes);
  InputFile input(file.path());
  const auto whole = read_all(input, CsvReader::BLOCK_SIZE, true);
  const auto split = read_all(input, small_block, false);
  require(whole.has_value() == split.has_value());
  if (whole && !whole->failed && !split->failed) require(*whole == *split);
  if (whole) require(whole->failed == split->failed);
  if (whole && !whole->failed) require_report_round_trip(*whole);
  if (whole) {
    const std::string_view text =
        bytes.starts_with(BYTE_ORDER_MARK) ? bytes.substr(BYTE_ORDER_MARK.size()) : bytes;
    const bool open = quote_open_at_end(text, whole->dialect);
    if (open) require(whole->failed);
    if (whole->fault == CsvError::Kind::open_quote) require(open);
  }

  // A byte-order mark in front, as spreadsheet exports have it, changes
  // nothing.
  if (!bytes.starts_with(BYTE_ORDER_MARK)) {
    const MemoryFile marked_file(std::string(BYTE_ORDER_MARK).append(bytes));
    InputFile marked(marked_file.path());
    require(read_all(marked, CsvReader::BLOCK_SIZE, true) == whole);
  }
  return 0;
}
