/*
 * Checks the report against real files in temporary folders, and the two row records it is built
 * from. The report tests fill PendingRows and RowOutcomes, write through ReportFile and compare
 * the text, or read it back with the CSV reader that parses input. Further tests cover the merging
 * of left-out rows by place, the packing of RowFaults into a byte, and the counts and details
 * RowOutcomes keeps when a row is finished twice.
 */
#include "sync/report_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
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

// Lists bare names, so a staged file left beside the report shows up as an extra entry.
std::set<std::string> files_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Pending row 2 is never finished, so it must come out as not_reached with the text given to
// stopped(), while the uploaded row 0 must be absent.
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
  // Constructing and destroying the object touched neither the old text nor the folder: the staged
  // file went with it.
  EXPECT_EQ(test_support::TempDir::read(path), "the old report\n");
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"report.csv"});

  // The mask is fixed so the permissions checked below do not depend on the caller's environment:
  // 0666 without 022 is 0644. It applies to the whole process, so it is put back once the
  // constructor has created the file.
  const mode_t old_mask = ::umask(022);
  ReportFile report(path, {});
  ::umask(old_mask);
  EXPECT_EQ(report.write(rows, outcomes), 2u);
  const std::string text = test_support::TempDir::read(path);
  // Compares from the second line on; the header is checked in the test of the left-out rows.
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "\"B-2\",\"b.jpg\",\"upload_failed\",\"HTTP 500\"\n"
            "\"C-3\",\"c.jpg\",\"not_reached\",\"the run was interrupted\"\n");
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"report.csv"});
  // Made as any file the user creates, not as a private temporary one.
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms(0644) & std::filesystem::perms::mask);
  // The first write put the staged file in place and gave it up, so there is nothing left to fill.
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
    // Zero padding gives each SKU 44 characters, whatever the number of digits: 7 becomes 39 zeros
    // and a 7.
    const std::string sku = "SKU-" + std::string(40 - number.size(), '0') + number;
    const std::string image = "images/" + std::string(30, 'x') + number + ".jpg";
    rows.add(sku, image);
    // Must pick the complement of the rows marked uploaded below. Of 20000 rows, 6667 are
    // multiples of 3, which leaves 13333 expected.
    if (i % 3 != 0) expected.emplace_back(sku, image);
  }
  RowOutcomes outcomes(rows.size());
  for (std::size_t i = 0; i < rows.size(); i += 3) outcomes.finish(i, Outcome::uploaded);
  outcomes.stopped("the run was interrupted, " + std::string(40, '.'));
  ReportFile report(path, {});
  EXPECT_EQ(report.write(rows, outcomes), expected.size());
  // Guards the test itself: with 1 MiB chunks, a file above 2 MiB needs several writes. A line
  // takes about 178 bytes, so 13333 of them come to roughly 2.37 million, over the 2097152
  // required.
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{2} << 20);

  input::InputFile written(path);
  const std::optional<input::Dialect> dialect =
      input::detect_dialect(input::read_first_line(written));
  ASSERT_TRUE(dialect);
  // Detecting the dialect consumed the header line, which the reader needs to see again.
  written.rewind();
  input::CsvReader reader(written, *dialect);
  ASSERT_TRUE(reader.read_header());
  std::vector<std::pair<std::string, std::string>> read;
  input::Row row;
  while (reader.next_row(row)) read.emplace_back(row.sku.value_or(""), row.image.value_or(""));
  EXPECT_EQ(read.size(), expected.size());
  // Compared as a bool to keep the long vectors out of the failure message; the sizes are checked
  // apart to give a first clue.
  EXPECT_TRUE(read == expected) << "the rows differ";
}

// The rows left out of a run that keeps going reach the report among the
// pending rows, each where it stands in the file, with its messages.
TEST(ReportFile, PutsTheRowsLeftOutInTheirPlaces) {
  // Two kinds of faulty row: one with a single fault, and one with two, whose messages must share
  // the detail column joined by "; ".
  RowFaults misfit;
  misfit.misfit = true;
  RowFaults empty_and_missing;
  empty_and_missing.empty_sku = true;
  empty_and_missing.image = ImageState::missing;
  const auto row = [](std::size_t number, std::optional<std::string_view> sku,
                      std::string_view image) {
    input::Row read;
    read.number = number;
    read.sku = sku;
    read.image = image;
    return read;
  };
  // Rows 1, 3 and 5 will be left out, so faulty and pending rows alternate, starting with a faulty
  // one.
  const input::Row file[] = {row(1, "S-1", "1.jpg"),        row(2, "S-2", "2.jpg"),
                             row(3, std::nullopt, "3.jpg"), row(4, "S-4", "4.jpg"),
                             row(5, "S-5", "5.jpg"),        row(6, "S-6", "6.jpg")};
  for (const bool for_report : {false, true}) {
    SCOPED_TRACE(for_report ? "with a report" : "without a report");
    LeftOutRows left_out;
    left_out.add(1, misfit);
    left_out.add(3, empty_and_missing);
    left_out.add(5, misfit);
    left_out.start_pass(for_report, "img/");
    input::PendingRows rows;
    for (const input::Row& read : file) {
      // The count of pending rows so far becomes the place: rows 1, 3 and 5 get 0, 1 and 2. Row 3
      // has no SKU, but it is passed over before the SKU is dereferenced.
      if (!left_out.pass_over(read, rows.size())) rows.add(*read.sku, *read.image);
    }
    EXPECT_EQ(rows.size(), 3u);
    // Pending rows are S-2, S-4 and S-6, so index 1 is the fourth row of the file.
    EXPECT_EQ(rows.sku(1), "S-4");
    EXPECT_EQ(left_out.size(), 3u);
    // Without a report nothing of the rows is kept.
    EXPECT_EQ(left_out.kept(), for_report ? 3u : 0u);
    if (!for_report) continue;

    RowOutcomes outcomes(rows.size());
    outcomes.finish(0, Outcome::uploaded);
    outcomes.finish(1, Outcome::not_found, "none");
    outcomes.finish(2, Outcome::uploaded);
    test_support::TempDir dir;
    const std::string path = (dir.path() / "report.csv").string();
    ReportFile report(path, {});
    // Three left-out rows plus S-4, the one pending row not uploaded.
    EXPECT_EQ(report.write(rows, outcomes, left_out), 4u);
    // S-5 must appear although the pending row after it, S-6, was uploaded and is itself skipped.
    EXPECT_EQ(test_support::TempDir::read(path),
              "sku,image,outcome,detail\n"
              "\"S-1\",\"1.jpg\",\"invalid\",\"Invalid row 1. Make sure the values correspond "
              "to the header\"\n"
              "\"\",\"3.jpg\",\"invalid\",\"Line 3 contains empty value in sku; Image file does "
              "not exist: 'img/3.jpg'\"\n"
              "\"S-4\",\"4.jpg\",\"not_found\",\"none\"\n"
              "\"S-5\",\"5.jpg\",\"invalid\",\"Invalid row 5. Make sure the values correspond "
              "to the header\"\n");
  }
}

// The faults of a row fit in one byte and come back whole.
TEST(RowFaults, PackIntoOneByteAndBack) {
  const ImageState states[] = {ImageState::found,     ImageState::missing, ImageState::not_a_file,
                               ImageState::too_large, ImageState::empty,   ImageState::is_logfile,
                               ImageState::is_report};
  // Each value stands for one combination of the four flags; 5, for instance, sets misfit and
  // empty_sku. Crossed with the states, this also shows that flags and state do not spill into
  // each other.
  for (unsigned flags = 0; flags < 16; ++flags) {
    for (const ImageState state : states) {
      RowFaults faults;
      faults.misfit = (flags & 1U) != 0;
      faults.duplicate_sku = (flags & 2U) != 0;
      faults.empty_sku = (flags & 4U) != 0;
      faults.empty_image = (flags & 8U) != 0;
      faults.image = state;
      EXPECT_EQ(RowFaults::unpacked(faults.packed()), faults) << flags;
      // A state other than found is a fault even with no flag set.
      EXPECT_EQ(faults.any(), flags != 0 || state != ImageState::found);
    }
  }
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
  // Row 0 is still not_found here, so that outcome does not count as a failure.
  EXPECT_FALSE(outcomes.any_failed());
  EXPECT_EQ(outcomes.count(Outcome::lookup_failed), 0u);
  EXPECT_EQ(outcomes.count(Outcome::uploaded), 1u);
  EXPECT_EQ(outcomes.count(Outcome::not_reached), 1u);
  EXPECT_EQ(outcomes.detail(0), "none");
  // Finishing without a detail drops the "HTTP 500" of the earlier try.
  EXPECT_EQ(outcomes.detail(1), "");
  EXPECT_EQ(outcomes.detail(2), "the run stopped first");
  outcomes.stopped("the run was interrupted");
  // stopped() replaces the default reason of a row that was never finished.
  EXPECT_EQ(outcomes.detail(2), "the run was interrupted");
}

}  // namespace
}  // namespace orvelle::sync
