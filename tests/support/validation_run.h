#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

// Runs of the built binary on a CSV file written for the test, in a folder
// that holds these image files:
//   a.jpg          empty
//   img/a.jpg      empty
//   exact.jpg      10485760 bytes, the largest size allowed
//   big.jpg        10485761 bytes
//   sub/           a folder
//   link.jpg       a link to a.jpg
//   big-link.jpg   a link to big.jpg
//   dangling.jpg   a link to nothing
// The token is given, so no question is asked, and the server is one that
// never answers, so a run that passes validation stops at the sign-in.
namespace orvelle::test_support {

struct Outcome {
  int status = -1;
  // Standard output after the settings banner, trace time stamps removed.
  std::string out;
  std::string err;
};

class ValidationRun : public ::testing::Test {
 public:
  void SetUp() override;

  // Writes the CSV file and runs to the end.
  Outcome run(const std::string& csv_name, const std::string& content,
              const std::vector<std::string>& options = {});
  // Runs on a file that is there already.
  Outcome run_file(const std::string& csv_name, const std::vector<std::string>& options = {},
                   const std::string& stdin_text = "");

  // Writes the CSV file and runs with the trace on until the upload part
  // begins, which only a passing validation leads to. Returns the output up
  // to there, or everything the run wrote when it ended before.
  std::string run_until_upload(const std::string& csv_name, const std::string& content,
                               const std::vector<std::string>& options = {});

  std::vector<std::string> command(const std::string& csv_name,
                                   const std::vector<std::string>& options) const;

  TempDir dir;
};

// The trace lines written before validation starts.
inline const std::string TRACE_START = "Setting server to http://127.0.0.1:9\n";

// "sku,image" and one row per SKU, each naming a.jpg.
std::string csv_with_rows(std::size_t count);

}  // namespace orvelle::test_support
