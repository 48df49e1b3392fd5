/*
 * Checks content_type_for against a table of file names and the types they must give.
 */
#include "service/content_type.h"

#include <gtest/gtest.h>

namespace orvelle::service {
namespace {

TEST(ContentType, FollowsTheExtensionWithoutRegardToCase) {
  // The later rows hold the edge cases: only the last of several dots counts, a dot in a folder's
  // name does not, a name may be nothing but an extension, and "jpgx" must not match by its
  // beginning.
  const std::pair<const char*, const char*> cases[] = {
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"img/b.png", "image/png"},
      {"c.Gif", "image/gif"},
      {"d.webp", "image/webp"},
      {"e.tif", "image/tiff"},
      {"e.TIFF", "image/tiff"},
      {"f.bmp", "image/bmp"},
      {"g.svg", "image/svg+xml"},
      {"h.avif", "image/avif"},
      {"i.HEIC", "image/heic"},
      {"chair.front.jpg", "image/jpeg"},
      {"archive.tar.gz", "application/octet-stream"},
      {"no_extension", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"dir.png/picture", "application/octet-stream"},
      {".png", "image/png"},
      {"x.jpgx", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

}  // namespace
}  // namespace orvelle::service
