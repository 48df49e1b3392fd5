/*
 * Checks the encoders against literal expected text, covering reserved characters, UTF-8 bytes,
 * dot segments, and a query with an empty value or no parameters at all.
 */
#include "service/percent_encoding.h"

#include <gtest/gtest.h>

namespace orvelle::service {
namespace {

TEST(PercentEncoding, KeepsOnlyUnreservedCharactersInAPathSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"17", "17"},
      {"Ab-9._~", "Ab-9._~"},
      {"p/2 x", "p%2F2%20x"},
      {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"\"'", "%22%27"},
      // Dot segments would move along the path instead of naming a product.
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(encode_path_segment(text), encoded) << text;
}

TEST(PercentEncoding, BuildsTheQueryInOrder) {
  std::string url = "/p/";
  append_query(url, {{"sku__exact", "a b"}, {"x", ""}});
  EXPECT_EQ(url, "/p/?sku__exact=a%20b&x=");
  // Without parameters not even the "?" may appear, so the path must come back unchanged.
  std::string bare = "/p/";
  append_query(bare, {});
  EXPECT_EQ(bare, "/p/");
}

}  // namespace
}  // namespace orvelle::service
