#include "util/zeroed_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace orvelle::util {
namespace {

// Small and huge tables read as zero, a huge one starts at a huge page, a
// copy holds the same bytes apart from its original, and memory moved from
// is empty.
TEST(ZeroedPages, ZeroAlignedCopiedAndMoved) {
  for (const std::size_t bytes : {std::size_t{100}, std::size_t{5} << 20}) {
    SCOPED_TRACE(bytes);
    ZeroedPages pages(bytes);
    ASSERT_EQ(pages.size(), bytes);
    auto* first = static_cast<unsigned char*>(pages.data());
    for (std::size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(first[i], 0) << i;
    ASSERT_EQ(first[bytes - 1], 0);
    if (bytes >= (std::size_t{2} << 20)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pages.data()) % (std::size_t{2} << 20), 0U);
    }
    first[0] = 1;
    first[bytes - 1] = 2;
    ZeroedPages copy = pages;
    auto* copied = static_cast<unsigned char*>(copy.data());
    EXPECT_EQ(std::memcmp(copied, first, bytes), 0);
    copied[0] = 3;
    EXPECT_EQ(first[0], 1);
    ZeroedPages moved = std::move(pages);
    EXPECT_EQ(moved.data(), first);
    // NOLINTNEXTLINE(bugprone-use-after-move): what memory moved from holds
    EXPECT_EQ(pages.data(), nullptr);
    EXPECT_EQ(pages.size(), 0U);
  }
}

}  // namespace
}  // namespace orvelle::util
