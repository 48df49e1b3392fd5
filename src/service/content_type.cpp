/*
 * Finds an image's content type by comparing the last extension of its file name with a short
 * table.
 */
#include "service/content_type.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orvelle::service {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> IMAGE_TYPES{{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"avif", "image/avif"},
    {"heic", "image/heic"},
}};

// Folds only A to Z, so the result does not depend on the locale; "JPEG" equals "jpeg", and
// lengths must match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  constexpr std::string_view FALLBACK = "application/octet-stream";
  // Folders are cut off first: "dir.png/picture" leaves "picture", which has no dot.
  const auto slash = file_name.find_last_of('/');
  const std::string_view base =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return FALLBACK;
  // Empty after a trailing dot, which matches no entry and ends at the fallback. For ".png" it is
  // "png".
  const std::string_view extension = base.substr(dot + 1);
  for (const auto& [known, type] : IMAGE_TYPES) {
    if (equal_ignoring_ascii_case(extension, known)) return type;
  }
  return FALLBACK;
}

}  // namespace orvelle::service
