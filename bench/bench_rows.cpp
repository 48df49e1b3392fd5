#include "bench/bench_rows.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace orvelle::bench {
namespace {

// Written last, so a folder left half done by an interrupted benchmark is
// written again.
constexpr const char* COMPLETE_MARK = "complete";

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A JPEG start marker and noise: small, and not compressible by anyone on
// the way.
std::string image_bytes(std::mt19937& noise, std::size_t size) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  while (bytes.size() < size) bytes.push_back(static_cast<char>(noise() & 0xFF));
  return bytes;
}

}  // namespace

std::string bench_sku(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "BENCH-%08zu", n);
  return text;
}

BenchRows prepare_rows(const std::filesystem::path& scratch, std::size_t rows,
                       std::size_t image_bytes_each) {
  std::string name = "rows-" + std::to_string(rows);
  if (image_bytes_each != IMAGE_BYTES) name += "-" + std::to_string(image_bytes_each) + "b";
  BenchRows prepared{scratch / name, rows};
  if (std::filesystem::exists(prepared.folder / COMPLETE_MARK)) return prepared;

  std::filesystem::remove_all(prepared.folder);
  std::filesystem::create_directories(prepared.folder / "img");
  std::mt19937 noise(static_cast<std::mt19937::result_type>(rows));
  std::string csv = "sku,image\n";
  // The SKUs need no escapes, in CSV or in JSON.
  std::string products = "[";
  for (std::size_t n = 1; n <= rows; ++n) {
    const std::string image = std::to_string(n) + ".jpg";
    write_file(prepared.image_prefix() + image, image_bytes(noise, image_bytes_each));
    csv += bench_sku(n) + "," + image + "\n";
    if (n > 1) products += ",\n";
    products += "{\"sku\": \"" + bench_sku(n) + "\", \"id\": " + std::to_string(n) + "}";
  }
  products += "]\n";
  write_file(prepared.csv(), csv);
  write_file(prepared.products_json(), products);
  write_file(prepared.folder / COMPLETE_MARK, "");
  return prepared;
}

}  // namespace orvelle::bench
