#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// The input of a run benchmark: a folder with products.csv (header
// sku,image), one small image file per row under img/, and products.json,
// the service's products. Row n (from 1) has the SKU bench_sku(n), the
// image value "<n>.jpg" and, on the service, the product id n.
namespace orvelle::bench {

inline constexpr std::size_t IMAGE_BYTES = 1024;

std::string bench_sku(std::size_t n);

struct BenchRows {
  std::filesystem::path folder;
  std::size_t rows = 0;

  std::filesystem::path csv() const { return folder / "products.csv"; }
  std::filesystem::path products_json() const { return folder / "products.json"; }
  // Put in front of every image value; ends with "/".
  std::string image_prefix() const { return (folder / "img").string() + "/"; }
};

// The folder for `rows` rows with images of image_bytes each under scratch,
// written unless a complete one is there from an earlier run. Throws
// std::runtime_error or std::filesystem::filesystem_error when it cannot be
// written.
BenchRows prepare_rows(const std::filesystem::path& scratch, std::size_t rows,
                       std::size_t image_bytes = IMAGE_BYTES);

}  // namespace orvelle::bench
