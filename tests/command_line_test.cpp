#include <gtest/gtest.h>

#include "support/process.h"

namespace orvelle::testing {
namespace {

TEST(CommandLine, PrintsVersion) {
  const auto result = run_process({orvelle_binary(), "--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "orvelle 0.0.2\n");
}

}  // namespace
}  // namespace orvelle::testing
