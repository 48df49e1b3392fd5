/*
 * Fills a folder with a CSV file and its image files, unless a marker file says a set of the same
 * size is already there. The marker is removed before the first write and written after the last,
 * so an interrupted run leaves a folder that counts as incomplete. The paths in the CSV and on
 * disk both come from image_value, which keeps them in step.
 */
#include "bench/bench_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace orvelle::bench {
namespace {

constexpr std::size_t FILES_PER_FOLDER = 1000;

// Names the image size too, so that a set made with other images is made anew.
std::string marker_text(std::size_t rows) {
  return std::to_string(rows) + " rows, images of 1 byte\n";
}

// A marker that is missing or can't be opened reads as empty text, which never equals marker_text,
// so the set is made again.
bool complete(const std::filesystem::path& marker, std::size_t rows) {
  std::ifstream in(marker);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text == marker_text(rows);
}

// One byte: validation refuses an empty image.
void create_image(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const bool written = ::write(fd, "i", 1) == 1;
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Row 1234 gives img/001/001234.jpg.
std::string image_value(std::size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "img/%03zu/%06zu.jpg", i / FILES_PER_FOLDER, i);
  return text;
}

void ensure_bench_data(const std::filesystem::path& folder, std::size_t rows) {
  const auto marker = folder / "complete";
  if (complete(marker, rows)) return;
  std::cerr << "creating " << rows << " rows and image files in " << folder << " ...\n";
  std::filesystem::create_directories(folder);
  std::filesystem::remove(marker);
  std::ofstream csv(folder / "products.csv", std::ios::binary | std::ios::trunc);
  if (!csv) throw std::runtime_error("cannot write " + (folder / "products.csv").string());
  csv << "sku,image\n";
  char sku[64];
  for (std::size_t i = 0; i < rows; ++i) {
    // Rows run in order, so the first row of each thousand makes the folder before any image needs
    // it.
    if (i % FILES_PER_FOLDER == 0) {
      std::filesystem::create_directories((folder / image_value(i)).parent_path());
    }
    std::snprintf(sku, sizeof sku, "SKU-%016zu", i);
    const std::string image = image_value(i);
    csv << sku << ',' << image << '\n';
    create_image((folder / image).string());
  }
  // Closing flushes the buffered rows, so a failed write shows in the stream before the marker
  // vouches for the set.
  csv.close();
  if (!csv) throw std::runtime_error("cannot write the CSV file");
  std::ofstream(marker) << marker_text(rows);
}

}  // namespace orvelle::bench
