#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// The benchmark's input: products.csv with the header sku,image and one row
// per product (a 20-character SKU and the image img/DDD/NNNNNN.jpg), and an
// image file of one byte for every row, a thousand to a folder.
namespace orvelle::bench {

// The image value of row i (from 0), as written in the CSV file.
std::string image_value(std::size_t i);

// Makes the files in folder unless a complete set for this many rows is
// there already (one million image files take a while to create).
void ensure_bench_data(const std::filesystem::path& folder, std::size_t rows);

}  // namespace orvelle::bench
