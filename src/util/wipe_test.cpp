#include "util/wipe.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace orvelle::util {
namespace {

// Whether the size bytes at data are all zero.
bool zeroed(const char* data, std::size_t size) {
  return std::string_view(data, size).find_first_not_of('\0') == std::string_view::npos;
}

TEST(Wipe, ZeroesTheWholeBufferAndEmptiesIt) {
  for (const std::string secret :
       {"pw", "fifteen-chars-x", "a password well past the short form"}) {
    SCOPED_TRACE(secret);
    std::string text = secret;
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer);
    EXPECT_TRUE(zeroed(buffer, capacity));
  }
}

// A short text moves by copy, so the moved-from one may still hold its
// bytes until it is wiped.
TEST(Wipe, ClearsWhatAMoveLeftBehind) {
  std::string text = "Hunter2pw";
  const char* buffer = text.data();
  const std::string moved = std::move(text);
  EXPECT_EQ(moved, "Hunter2pw");
  wipe(text);
  EXPECT_TRUE(zeroed(buffer, moved.size()));

  std::optional<std::string> absent;
  wipe(absent);
  EXPECT_FALSE(absent.has_value());
  std::optional<std::string> present = "Hunter2pw";
  wipe(present);
  EXPECT_FALSE(present.has_value());
}

}  // namespace
}  // namespace orvelle::util
