#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox_run.h"

// --events: a JSON line for the start, for every row the run handles and
// for the end, as the run goes; however it ends.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// The events file's lines, each parsed; a line that is no JSON object
// fails the test.
std::vector<json> events_of(const std::filesystem::path& path) {
  std::vector<json> events;
  std::istringstream text(TempDir::read(path));
  for (std::string line; std::getline(text, line);) {
    const json event = json::parse(line, nullptr, false);
    EXPECT_TRUE(event.is_object()) << line;
    events.push_back(event);
  }
  return events;
}

std::vector<json> rows_of(const std::vector<json>& events) {
  std::vector<json> rows;
  for (const json& event : events) {
    if (event["event"] == "row") rows.push_back(event);
  }
  return rows;
}

// The SKUs of the row events, and of those with the outcome.
std::vector<std::string> skus_of(const std::vector<json>& rows, const std::string& outcome = {}) {
  std::vector<std::string> skus;
  for (const json& row : rows) {
    if (outcome.empty() || row["outcome"] == outcome) skus.push_back(row["sku"]);
  }
  return skus;
}

// The start first and the end last, nothing else but rows between.
void expect_framed(const std::vector<json>& events) {
  ASSERT_GE(events.size(), 2U);
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(events.back()["event"], "end");
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["event"], "row");
}

// Each of the run's secrets in no line.
void expect_no_secret(const std::filesystem::path& path, const std::vector<std::string>& secrets) {
  const std::string text = TempDir::read(path);
  for (const std::string& secret : secrets) EXPECT_THAT(text, ::testing::Not(HasSubstr(secret)));
}

// Rows of every outcome: uploaded, not found, 403, a lookup gone wrong, an
// upload refused, one left out as faulty, and one the log lists already.
void set_up_mixed_rows(SandboxRun& run) {
  run.add_rows({"A-1", "B-2", "C-3", "D-4", "E-5", "F-6", "G-7"});
  run.service().script_lookup("B-2", answer(200, R"({"results": []})"));
  run.service().script_lookup("C-3", answer(403));
  run.service().script_lookup("D-4", answer(500, R"({"detail": "The catalogue is down."})"));
  run.service().script_upload("104", answer(400, R"({"detail": "Not an image."})"));
  // F-6's upload goes through on its second try.
  run.service().script_upload("105", sandbox::Script{}.fail_first(1, 502));
  run.dir().write("products.csv", TempDir::read(run.dir() / "products.csv") + "H-8,missing.jpg\n");
  run.dir().write("products.csv.log", R"({"posted_skus": ["G-7"]})");
}

TEST(Events, AMixedRunHasOneRowEventPerRowAndEndCountsAsTheSummary) {
  for (const std::string jobs : {"1", "3"}) {
    SandboxRun run;
    set_up_mixed_rows(run);
    const auto result = run.run({"--keep-going", "--resume", "-j", jobs, "--events", "ev.jsonl"});
    EXPECT_EQ(result.status, 4) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("2 Images where uploaded on the system.\n"
                                      "2 Images where skipped because the SKU could not be "
                                      "retrieved.\n"
                                      "1 Images were already in the logfile.\n"
                                      "1 Images could not be uploaded.\n"
                                      "1 rows were left out because they are faulty.\n"));
    const std::vector<json> events = events_of(run.dir() / "ev.jsonl");
    expect_framed(events);
    const std::vector<json> rows = rows_of(events);
    EXPECT_THAT(skus_of(rows),
                UnorderedElementsAreArray({"A-1", "B-2", "C-3", "D-4", "E-5", "F-6", "H-8"}));
    EXPECT_THAT(skus_of(rows, "uploaded"), UnorderedElementsAreArray({"A-1", "F-6"}));
    std::map<std::string, json> by_sku;
    for (const json& row : rows) by_sku[row["sku"]] = row;
    EXPECT_EQ(by_sku["B-2"]["outcome"], "not_found");
    EXPECT_EQ(by_sku["B-2"]["tries"], 1);
    EXPECT_EQ(by_sku["F-6"]["tries"], 2);
    EXPECT_EQ(by_sku["C-3"]["outcome"], "no_permission");
    EXPECT_EQ(by_sku["D-4"]["outcome"], "lookup_failed");
    EXPECT_EQ(by_sku["D-4"]["detail"], "HTTP 500: The catalogue is down.");
    EXPECT_EQ(by_sku["E-5"]["outcome"], "upload_failed");
    EXPECT_EQ(by_sku["E-5"]["product_id"], "104");
    EXPECT_GT(by_sku["E-5"]["bytes_sent"].get<int>(), 0);
    EXPECT_EQ(by_sku["H-8"]["outcome"], "invalid");
    EXPECT_EQ(by_sku["H-8"]["row"], 8);
    EXPECT_EQ(by_sku["H-8"]["detail"], "Image file does not exist: 'missing.jpg'");
    const json& a = by_sku["A-1"];
    EXPECT_EQ(a["row"], 1);
    EXPECT_EQ(a["image"], "0.jpg");
    EXPECT_EQ(a["product_id"], "100");
    EXPECT_EQ(a["tries"], 1);
    EXPECT_FALSE(a.contains("detail"));
    EXPECT_EQ(run.service().image("100")->bytes, "image of A-1");

    const json& end = events.back();
    EXPECT_EQ(end["ended"], "completed");
    EXPECT_EQ(end["exit_status"], 4);
    // The summary's figures: uploaded, skipped (not found and gone wrong),
    // already logged, not uploaded, left out.
    const json& counts = end["counts"];
    EXPECT_EQ(counts["uploaded"], 2);
    EXPECT_EQ(counts["not_found"].get<int>() + counts["lookup_failed"].get<int>(), 2);
    EXPECT_EQ(counts["already_logged"], 1);
    EXPECT_EQ(counts["upload_failed"], 1);
    EXPECT_EQ(counts["invalid"], 1);
    EXPECT_EQ(counts["no_permission"], 1);
    EXPECT_EQ(counts["not_reached"], 0);
    EXPECT_EQ(events.front()["settings"]["user"], "tok-012345...");
    expect_no_secret(run.dir() / "ev.jsonl", {SandboxRun::TOKEN});
  }
}

TEST(Events, ADryRunTellsWhatItWouldUploadAndAPasswordNeverShows) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  run.service().script_lookup("B-2", answer(200, R"({"results": []})"));
  const std::string password = "pw-secret-0123456789";
  run.service().add_user("me@example.com", password);
  auto args = run.command({"-n", "--events", "ev.jsonl"});
  // Signed in with the e-mail and password instead of the token.
  const auto token = std::find(args.begin(), args.end(), "--token");
  args.erase(token, token + 2);
  args.insert(args.end(), {"--user", "me@example.com", "--password", password});
  const auto result = run_process(args, "", run.dir().path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<json> events = events_of(run.dir() / "ev.jsonl");
  expect_framed(events);
  EXPECT_THAT(skus_of(rows_of(events), "would_upload"), ::testing::ElementsAre("A-1"));
  EXPECT_EQ(events.back()["counts"]["would_upload"], 1);
  EXPECT_EQ(events.back()["counts"]["not_found"], 1);
  EXPECT_EQ(events.front()["settings"]["user"], "me@example.com");
  expect_no_secret(run.dir() / "ev.jsonl", {password});
  EXPECT_FALSE(std::filesystem::exists(run.dir() / "products.csv.log"));
}

// Interrupted with rows in flight: the rows that ended have their event,
// those in flight none, and the end counts them as not reached.
TEST(Events, AnInterruptWithRowsInFlightEndsTheFileWithWhatWasDone) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2", "C-3", "D-4", "E-5", "F-6"});
  for (const char* held : {"D-4", "E-5", "F-6"}) {
    run.service().script_lookup(held, delayed(20s));
  }
  ChildProcess child(run.command({"-j", "3", "--events", "ev.jsonl"}), "", run.dir().path());
  const bool in_flight = eventually(
      [&] {
        std::size_t held = 0;
        for (const auto& request : run.service().requests()) {
          const std::string sku = request.query_value("sku__exact").value_or("");
          held += sku == "D-4" || sku == "E-5" || sku == "F-6";
        }
        return held == 3;
      },
      30s);
  ASSERT_TRUE(in_flight);
  child.send_signal(SIGINT);
  const auto result = child.wait();
  EXPECT_EQ(result.status, 1) << result.out << result.err;

  const std::vector<json> events = events_of(run.dir() / "ev.jsonl");
  expect_framed(events);
  const std::vector<json> rows = rows_of(events);
  EXPECT_THAT(skus_of(rows), UnorderedElementsAreArray({"A-1", "B-2", "C-3"}));
  EXPECT_THAT(skus_of(rows, "uploaded"), UnorderedElementsAreArray(*run.logged_skus()));
  EXPECT_THAT(skus_of(rows, "uploaded"), UnorderedElementsAreArray(run.acknowledged_skus()));
  const json& end = events.back();
  EXPECT_EQ(end["ended"], "interrupted");
  EXPECT_EQ(end["exit_status"], 1);
  EXPECT_EQ(end["counts"]["uploaded"], 3);
  EXPECT_EQ(end["counts"]["not_reached"], 3);
}

// However the run stops, the end says how, with the message that stopped
// it.
TEST(Events, TheEndSaysHowARunThatStoppedEnded) {
  {
    // At validation: only the start came before.
    SandboxRun run;
    run.add_rows({"A-1"});
    run.dir().write("products.csv", "sku,image\nA-1,missing.jpg\n");
    EXPECT_EQ(run.run({"--events", "ev.jsonl"}).status, 1);
    const std::vector<json> events = events_of(run.dir() / "ev.jsonl");
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1]["ended"], "stopped");
    EXPECT_EQ(events[1]["exit_status"], 1);
  }
  {
    // The service lost part way.
    SandboxRun run;
    run.add_rows({"A-1", "B-2"});
    run.service().script_lookup("B-2", dropped(100));
    const auto result = run.run({"--events", "ev.jsonl"});
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    const std::vector<json> events = events_of(run.dir() / "ev.jsonl");
    expect_framed(events);
    EXPECT_THAT(skus_of(rows_of(events)), ::testing::ElementsAre("A-1"));
    EXPECT_EQ(events.back()["ended"], "stopped");
    EXPECT_EQ(events.back()["exit_status"], 3);
    EXPECT_THAT(events.back()["message"].get<std::string>(),
                HasSubstr("Could not reach the service"));
    EXPECT_EQ(events.back()["counts"]["not_reached"], 1);
  }
  {
    // At the time limit: a part of the run, completed, with the rows not
    // started counted as not reached.
    SandboxRun run;
    run.add_rows({"A-1", "B-2", "C-3"});
    run.service().script_lookup("A-1", delayed(800ms));
    const auto result = run.run({"--max-duration", "0.5", "--events", "ev.jsonl"});
    EXPECT_EQ(result.status, 5) << result.out << result.err;
    const std::vector<json> events = events_of(run.dir() / "ev.jsonl");
    expect_framed(events);
    EXPECT_THAT(skus_of(rows_of(events), "uploaded"), ::testing::ElementsAre("A-1"));
    // A-1 took at least the time its lookup was held, and the run longer.
    EXPECT_GE(events[1]["seconds"].get<double>(), 0.8);
    const json& end = events.back();
    EXPECT_GE(end["seconds"].get<double>(), 0.8);
    EXPECT_EQ(end["ended"], "completed");
    EXPECT_EQ(end["exit_status"], 5);
    EXPECT_THAT(end["message"].get<std::string>(),
                HasSubstr("The run stopped at its time limit: 2 rows not started."));
    EXPECT_EQ(end["counts"]["uploaded"], 1);
    EXPECT_EQ(end["counts"]["not_reached"], 2);
  }
}

// A row's number is its place in the input, as the messages count rows,
// also after rows the log lists or that were left out before it.
TEST(Events, RowsAreNumberedAsInTheInputPastRowsLoggedOrLeftOut) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2", "C-3", "D-4", "E-5"});
  run.dir().write("products.csv",
                  "sku,image\nA-1,0.jpg\nB-2,1.jpg\nC-3,missing.jpg\nD-4,3.jpg\nE-5,4.jpg\n");
  run.dir().write("products.csv.log", R"({"posted_skus": ["B-2"]})");
  const auto result = run.run({"--keep-going", "--resume", "--events", "ev.jsonl"});
  EXPECT_EQ(result.status, 4) << result.out << result.err;
  std::map<std::string, int> numbers;
  for (const json& row : rows_of(events_of(run.dir() / "ev.jsonl"))) {
    numbers[row["sku"]] = row["row"];
  }
  EXPECT_EQ(numbers, (std::map<std::string, int>{{"A-1", 1}, {"C-3", 3}, {"D-4", 4}, {"E-5", 5}}));
}

// An upload refused because the session ended is sent again after a new
// sign-in: its row counts both tries and the bytes both sent.
TEST(Events, AnUploadSentAgainAfterANewSignInCountsBothTriesAndTheirBytes) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  run.service().add_user("ann@example.com", "pa55word");
  // A-1's lookup and upload, B-2's lookup: B-2's upload finds the session
  // ended.
  run.service().expire_sessions_after(3);
  std::vector<std::string> args = {
      orvelle_binary(),  "products.csv", "--server", run.service().url(), "--user",
      "ann@example.com", "--password",   "pa55word", "--events",          "ev.jsonl"};
  const auto result = run_process(args, "", run.dir().path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(run.sign_in_count(), 2u);
  EXPECT_EQ(run.uploaded_skus(), (std::vector<std::string>{"A-1", "B-2", "B-2"}));
  std::map<std::string, json> by_sku;
  for (const json& row : rows_of(events_of(run.dir() / "ev.jsonl"))) by_sku[row["sku"]] = row;
  EXPECT_EQ(by_sku["A-1"]["tries"], 1);
  EXPECT_EQ(by_sku["B-2"]["tries"], 2);
  // The two images are as long, and so are their names.
  EXPECT_GT(by_sku["A-1"]["bytes_sent"].get<int>(), 0);
  EXPECT_EQ(by_sku["B-2"]["bytes_sent"], 2 * by_sku["A-1"]["bytes_sent"].get<int>());
}

// The start event has every setting the banner shows, the limits too, by
// the names the events give them.
TEST(Events, TheStartHasTheSettingsOfTheBannerWithTheLimits) {
  SandboxRun run;
  run.add_rows({"A-1"});
  const auto result = run.run({"-j", "2", "--max-rate", "50", "--limit-rate", "1.5M",
                               "--max-duration", "1h", "--events", "ev.jsonl"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<json> events = events_of(run.dir() / "ev.jsonl");
  expect_framed(events);
  EXPECT_EQ(events.front()["settings"], (json{{"server", run.service().url()},
                                              {"user", "tok-012345..."},
                                              {"input_file", "products.csv"},
                                              {"log_file", "products.csv.log"},
                                              {"verbose", "False"},
                                              {"jobs", "2"},
                                              {"max_rate", "50 requests a second"},
                                              {"limit_rate", "1.5M (1572864 bytes a second)"},
                                              {"max_duration", "1h"}}));
}

// The paths the report may not take, the events file may not either; and
// neither may be the other.
TEST(Events, ThePathFollowsTheRuleOfTheFilesTheCommandWrites) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"--events", ""}, "Error: --events: The path is empty"},
      {{"--events", "products.csv"}, "Error: --events: products.csv: It is the input file"},
      {{"--events", "products.csv.log"}, "Error: --events: products.csv.log: It is the logfile"},
      {{"--events", "link.jsonl"}, "Error: --events: link.jsonl: It is a symbolic link"},
      {{"--events", "no/such/ev.jsonl"}, "Its folder does not exist"},
      {{"--events", "same.csv", "--report", "same.csv"},
       "Error: --report: same.csv: It is the events file"},
  };
  for (const Case& c : cases) {
    SandboxRun run;
    run.add_rows({"A-1"});
    run.dir().write("target.txt", "kept");
    std::filesystem::create_symlink("target.txt", run.dir() / "link.jsonl");
    const auto result = run.run(c.args);
    EXPECT_EQ(result.status, 2) << c.reason << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.reason));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(TempDir::read(run.dir() / "target.txt"), "kept");
    EXPECT_TRUE(run.service().requests().empty());
  }
  // An image that is the events file stops validation, also a run that
  // keeps going: the next run would upload the events as that image.
  SandboxRun run;
  run.add_rows({"A-1"});
  run.dir().write("products.csv", "sku,image\nA-1,ev.jsonl\n");
  run.dir().write("ev.jsonl", "an image, once");
  const auto result = run.run({"--events", "ev.jsonl", "-k"});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Invalid row 1. Image path is the events file: 'ev.jsonl'"));
  EXPECT_TRUE(run.uploaded_skus().empty());
}

}  // namespace
}  // namespace orvelle::test_support
