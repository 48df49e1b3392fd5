/*
 * Generates the benchmark's input on disk, or returns at once when an earlier call finished the
 * same row count. SKUs and image names derive from a number alone, so the CSV, the image files and
 * the service's product agree without shared state.
 */
#include "bench/million_rows.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace orvelle::bench {
namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // Buffered bytes may reach the disk only at close, so the check after it also catches a late
  // failure.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string million_rows_sku(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "SKU-%016zu", n);
  return text;
}

std::string million_rows_image(std::size_t n) {
  char text[32];
  // The names wrap around: rows 1 and 257 both give 001.jpg, and row 256 gives 000.jpg.
  std::snprintf(text, sizeof text, "%03zu.jpg", n % MILLION_ROWS_IMAGES);
  return text;
}

MillionRows prepare_million_rows(const std::filesystem::path& scratch, std::size_t rows) {
  const MillionRows made{scratch / ("rows-" + std::to_string(rows)), rows};
  const auto marker = made.folder / "complete";
  if (std::filesystem::exists(marker)) return made;
  std::cerr << "writing " << rows << " rows to " << made.csv() << " ...\n";
  std::filesystem::create_directories(made.folder / "img");
  for (std::size_t i = 0; i < MILLION_ROWS_IMAGES; ++i) {
    write_file(made.folder / "img" / million_rows_image(i), std::string(1024, 'i'));
  }
  write_file(made.products_json(), "[{\"sku\": \"" + million_rows_sku(1) + "\", \"id\": 1}]\n");
  std::ofstream csv(made.csv(), std::ios::binary | std::ios::trunc);
  std::string piece = "sku,image\n";
  for (std::size_t n = 1; n <= rows; ++n) {
    piece += million_rows_sku(n);
    piece += ',';
    piece += million_rows_image(n);
    piece += '\n';
    // Rows of 29 bytes gather into writes of about 1 MiB, which bounds memory for any row count.
    if (piece.size() >= (1 << 20)) {
      csv.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  csv.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  csv.close();
  if (!csv) throw std::runtime_error("cannot write " + made.csv().string());
  // Written last: after an interrupted or failed run the marker is absent, so the next call
  // rewrites everything.
  write_file(marker, "");
  return made;
}

}  // namespace orvelle::bench
