#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// The input of the benchmark of many rows: products.csv (header sku,image)
// with `rows` rows of a 20-character SKU and one of 256 images (1 KiB each,
// under img/), and products.json, a service with one product; made once in
// a folder named after the row count and reused.
namespace orvelle::bench {

inline constexpr std::size_t MILLION_ROWS_IMAGES = 256;

struct MillionRows {
  std::filesystem::path folder;
  std::size_t rows = 0;

  std::filesystem::path csv() const { return folder / "products.csv"; }
  std::filesystem::path products_json() const { return folder / "products.json"; }
  // Put in front of every image value; ends with "/".
  std::string image_prefix() const { return (folder / "img").string() + "/"; }
};

// The SKU of row n (from 1): "SKU-" and 16 digits.
std::string million_rows_sku(std::size_t n);
// The image value of row n.
std::string million_rows_image(std::size_t n);

// Makes the files under scratch unless a complete set is there. Throws
// std::runtime_error when they cannot be written.
MillionRows prepare_million_rows(const std::filesystem::path& scratch, std::size_t rows);

}  // namespace orvelle::bench
