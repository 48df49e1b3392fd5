/*
 * Writes event files through EventsFile in temporary directories and reads them back to pin down
 * what a run leaves on disk. The first test goes through start, rows and end and compares the JSON
 * lines; the second makes start fail and checks that the bytes already there survive. The third
 * checks only the text of a time.
 */
#include "sync/events_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvelle::sync {
namespace {

using nlohmann::json;

// json::parse throws on a line that is not JSON, so leftover text of an older file fails the test.
std::vector<json> lines_of(const std::filesystem::path& path) {
  std::vector<json> lines;
  std::istringstream text(test_support::TempDir::read(path));
  for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
  return lines;
}

TEST(EventsFile, WritesStartRowsAndEndWithTheCountsOfEveryOutcome) {
  test_support::TempDir dir;
  const std::string path = dir.write("events.jsonl", "an older file, emptied\n").string();
  EventsFile events(path);
  events.start("1.2.3", {{"server", "http://127.0.0.1:1"}, {"verbose", "False"}}, {});
  EXPECT_EQ(events.identity(), util::identity_of_path(path));
  // Held as a run holds its log: no other run may take it meanwhile.
  EXPECT_EQ(util::OutputFileRule().refusal(path), "Another run is using it");
  events.row({4, "E-5", "e.jpg", Outcome::invalid, {}, 0, 0, 0, "Image file is empty: 'e.jpg'"});
  // Five rows are pending and two already logged. Three pending rows get an event below (uploaded,
  // upload_failed, not_found), so the end line must give 5 - 3 = 2 as not_reached. The invalid row
  // above is not one of the five and counts only under invalid.
  events.rows_to_handle(5, 2);
  events.row({1, "A-1", "a.jpg", Outcome::uploaded, "100", 2048, 0.25, 2, {}});
  // A service's words that are not UTF-8 cost the line nothing.
  events.row({2, "B-2", "b.jpg", Outcome::upload_failed, "101", 10, 0.5, 1, "HTTP 500: \xff!"});
  events.row({3, "C-3", "c.jpg", Outcome::not_found, {}, 0, 0.1, 1, "no product"});
  events.end(3, "stopped", "Could not reach the service");

  const std::vector<json> lines = lines_of(path);
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[0]["event"], "start");
  EXPECT_EQ(lines[0]["version"], "1.2.3");
  EXPECT_EQ(lines[0]["settings"], json::parse(R"({"server": "http://127.0.0.1:1",
                                                   "verbose": "False"})"));
  EXPECT_EQ(lines[1]["outcome"], "invalid");
  EXPECT_EQ(lines[1]["detail"], "Image file is empty: 'e.jpg'");
  // The time differs on each run, so the line's own value goes into the expected text; comparing
  // the whole object also catches a key too many.
  EXPECT_EQ(lines[2], json::parse(R"({"event": "row", "time": )" + lines[2]["time"].dump() +
                                  R"(, "row": 1, "sku": "A-1", "image": "a.jpg",
                                    "outcome": "uploaded", "product_id": "100",
                                    "bytes_sent": 2048, "seconds": 0.25, "tries": 2})"));
  // The lone byte FF comes back as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(lines[3]["detail"], "HTTP 500: \xEF\xBF\xBD!");
  EXPECT_FALSE(lines[4].contains("product_id"));
  const json& end = lines[5];
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end["ended"], "stopped");
  EXPECT_EQ(end["exit_status"], 3);
  EXPECT_EQ(end["message"], "Could not reach the service");
  // The two pending rows without an event were never reached.
  EXPECT_EQ(end["counts"], json::parse(R"({"not_reached": 2, "uploaded": 1, "would_upload": 0,
                                           "not_found": 1, "no_permission": 0,
                                           "lookup_failed": 0, "upload_failed": 1,
                                           "invalid": 1, "already_logged": 2})"));
}

TEST(EventsFile, IsRefusedWhereTheRuleOrAnotherRunSaysNo) {
  test_support::TempDir dir;
  const std::string target = dir.write("target.txt", "kept\n").string();
  std::filesystem::create_symlink(target, dir / "link.jsonl");
  {
    EventsFile events((dir / "link.jsonl").string());
    EXPECT_THROW(events.start("1", {}, {}), EventsError);
  }
  EXPECT_EQ(test_support::TempDir::read(target), "kept\n");

  const std::string held = dir.write("held.jsonl", "another run's\n").string();
  // A flock lock belongs to the open file description, not to the process, so the lock taken here
  // stands for another run's although both sides share one process.
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  {
    EventsFile events(held);
    try {
      events.start("1", {}, {});
      ADD_FAILURE() << "a file another run holds was taken";
    } catch (const EventsError& error) {
      EXPECT_STREQ(
          error.what(),
          ("Could not write the events file " + held + ": Another run is using it").c_str());
    }
    // Nothing was opened, so nothing is ended either.
    events.end(1, "stopped", "");
  }
  ::close(fd);
  EXPECT_EQ(test_support::TempDir::read(held), "another run's\n");
}

TEST(EventsFile, TimesAreLocalWithMicrosecondsAndTheOffset) {
  const auto time =
      std::chrono::system_clock::from_time_t(1'700'000'000) + std::chrono::microseconds(4200);
  const std::string text = event_time_text(time);
  // Date, hour and offset depend on the machine's time zone, so only their shape is checked. The
  // fraction is exact: 4200 microseconds must keep their leading zeros, as .4200 would mean 420
  // milliseconds.
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.004200[+-]\d\d:\d\d)")))
      << text;
}

}  // namespace
}  // namespace orvelle::sync
