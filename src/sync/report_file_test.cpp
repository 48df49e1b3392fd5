#include "sync/report_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/csv_dialect.h"
#include "input/csv_reader.h"
#include "input/input_file.h"
#include "support/temp_dir.h"

namespace orvelle::sync {
namespace {

std::set<std::string> files_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(ReportFile, ReplacesTheOldReportOnlyWhenWrittenWhole) {
  test_support::TempDir dir;
  const std::string path = dir.write("report.csv", "the old report\n").string();
  input::PendingRows rows;
  rows.add("A-1", "a.jpg");
  rows.add("B-2", "b.jpg");
  rows.add("C-3", "c.jpg");
  RowOutcomes outcomes(rows.size());
  outcomes.finish(0, Outcome::uploaded);
  outcomes.finish(1, Outcome::upload_failed, "HTTP 500");
  outcomes.stopped("the run was interrupted");

  {
    // A run that ends before writing it leaves the old report and nothing
    // else.
    ReportFile unwritten(path, {});
  }
  EXPECT_EQ(test_support::TempDir::read(path), "the old report\n");
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"report.csv"});

  const mode_t old_mask = ::umask(022);
  ReportFile report(path, {});
  ::umask(old_mask);
  EXPECT_EQ(report.write(rows, outcomes), 2u);
  const std::string text = test_support::TempDir::read(path);
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "\"B-2\",\"b.jpg\",\"upload_failed\",\"HTTP 500\"\n"
            "\"C-3\",\"c.jpg\",\"not_reached\",\"the run was interrupted\"\n");
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"report.csv"});
  // Made as any file the user creates, not as a private temporary one.
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms(0644) & std::filesystem::perms::mask);
  EXPECT_THROW(report.write(rows, outcomes), ReportError);
}

// A report of megabytes is written in chunks; read back as a run reads its
// input, it must hold every row not uploaded once, in order, and nothing
// else.
TEST(ReportFile, AReportOfMegabytesReadsBackRowForRow) {
  test_support::TempDir dir;
  const std::string path = (dir / "report.csv").string();
  input::PendingRows rows;
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string number = std::to_string(i);
    const std::string sku = "SKU-" + std::string(40 - number.size(), '0') + number;
    const std::string image = "images/" + std::string(30, 'x') + number + ".jpg";
    rows.add(sku, image);
    if (i % 3 != 0) expected.emplace_back(sku, image);
  }
  RowOutcomes outcomes(rows.size());
  for (std::size_t i = 0; i < rows.size(); i += 3) outcomes.finish(i, Outcome::uploaded);
  outcomes.stopped("the run was interrupted, " + std::string(40, '.'));
  ReportFile report(path, {});
  EXPECT_EQ(report.write(rows, outcomes), expected.size());
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{2} << 20);

  input::InputFile written(path);
  const std::optional<input::Dialect> dialect =
      input::detect_dialect(input::read_first_line(written));
  ASSERT_TRUE(dialect);
  written.rewind();
  input::CsvReader reader(written, *dialect);
  ASSERT_TRUE(reader.read_header());
  std::vector<std::pair<std::string, std::string>> read;
  input::Row row;
  while (reader.next_row(row)) read.emplace_back(row.sku.value_or(""), row.image.value_or(""));
  EXPECT_EQ(read.size(), expected.size());
  EXPECT_TRUE(read == expected) << "the rows differ";
}

TEST(RowOutcomes, CountsEachRowOnceUnderItsLatestOutcome) {
  RowOutcomes outcomes(3);
  EXPECT_EQ(outcomes.count(Outcome::not_reached), 3u);
  EXPECT_FALSE(outcomes.any_failed());
  outcomes.finish(0, Outcome::not_found, "none");
  outcomes.finish(1, Outcome::lookup_failed, "HTTP 500");
  EXPECT_TRUE(outcomes.any_failed());
  // A row finished again (a retry) moves from its old count to the new one.
  outcomes.finish(1, Outcome::uploaded);
  EXPECT_FALSE(outcomes.any_failed());
  EXPECT_EQ(outcomes.count(Outcome::lookup_failed), 0u);
  EXPECT_EQ(outcomes.count(Outcome::uploaded), 1u);
  EXPECT_EQ(outcomes.count(Outcome::not_reached), 1u);
  EXPECT_EQ(outcomes.detail(0), "none");
  EXPECT_EQ(outcomes.detail(1), "");
  EXPECT_EQ(outcomes.detail(2), "the run stopped first");
  outcomes.stopped("the run was interrupted");
  EXPECT_EQ(outcomes.detail(2), "the run was interrupted");
}

}  // namespace
}  // namespace orvelle::sync
