#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/sandbox_run.h"

// The image files as the upload finds them, which may differ from what
// validation checked: each is sent only if it is still a regular file of
// at most 10 MiB that is not empty.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(UploadImage, AnImageSwappedAfterValidationIsNotSent) {
  struct Case {
    const char* sku;
    std::function<void(const fs::path&)> swap;
    const char* reason;
  };
  const Case cases[] = {
      {"ZERO",
       [](const fs::path& image) {
         fs::remove(image);
         fs::create_symlink("/dev/zero", image);
       },
       "Not a regular file"},
      {"PIPE",
       [](const fs::path& image) {
         fs::remove(image);
         ::mkfifo(image.c_str(), 0600);
       },
       "Not a regular file"},
      {"FOLDER",
       [](const fs::path& image) {
         fs::remove(image);
         fs::create_directory(image);
       },
       "Not a regular file"},
      {"LARGE", [](const fs::path& image) { fs::resize_file(image, 50'000'000); },
       "It is larger than 10485760 bytes"},
      {"EMPTY", [](const fs::path& image) { fs::resize_file(image, 0); }, "It is empty"},
      {"GONE", [](const fs::path& image) { fs::remove(image); }, "No such file or directory"},
  };
  std::vector<std::string> skus;
  for (const Case& c : cases) skus.push_back(c.sku);
  skus.push_back("KEPT");
  SandboxRun run;
  run.add_rows(skus);
  // Every image is swapped while the first row is looked up, after
  // validation has passed them all.
  run.service().script_lookup(cases[0].sku, delayed(3s));
  ChildProcess child(run.command(), "", run.dir().path());
  ASSERT_TRUE(eventually([&] { return run.lookup_count() == 1; }, 20s));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].swap(run.dir() / (std::to_string(i) + ".jpg"));
  }
  const auto result = child.wait(30s);

  // Every row not sent is a failed row.
  EXPECT_EQ(result.status, 4) << result.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_THAT(result.out,
                HasSubstr("Could not upload image " + std::to_string(i) + ".jpg for SKU " +
                          cases[i].sku + ": " + cases[i].reason + "\n"));
  }
  EXPECT_THAT(result.out, HasSubstr("6 Images could not be uploaded.\n"));
  EXPECT_EQ(run.uploaded_skus(), std::vector<std::string>{"KEPT"}) << "nothing else was sent";
  EXPECT_EQ(run.logged_skus(), std::vector<std::string>{"KEPT"});
}

}  // namespace
}  // namespace orvelle::test_support
