#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_folder.h"
#include "support/sandbox_run.h"
#include "support/stopped_run.h"

// Runs with several rows in flight. Whatever their order, they end as the
// same rows one after the other would: the same messages, counts, log and
// stored images; and the log keeps its promise after any stop.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The number in a SKU also tells its product and image: row 9 of a run has product 109 and image
// 9.jpg, which is how the tests script the upload of one row.
std::vector<std::string> numbered_skus(const std::string& stem, std::size_t count) {
  std::vector<std::string> skus;
  for (std::size_t i = 0; i < count; ++i) skus.push_back(stem + std::to_string(i));
  return skus;
}

// One job passes no option at all, so the run that the others are measured against is the plain
// one.
std::vector<std::string> jobs(std::size_t n) {
  return n == 1 ? std::vector<std::string>{}
                : std::vector<std::string>{"--jobs", std::to_string(n)};
}

// The lines after the banner, sorted: what a run said, whatever the order.
std::vector<std::string> lines_after_banner(const std::string& out) {
  // The banner ends with the second of two such rules. Reading starts one character further on,
  // past the line break, so some output must follow the rule. Without a second rule the whole
  // output is kept, and the comparison then shows the difference.
  const std::string rule(62, '=');
  const auto first = out.find(rule);
  const auto second = out.find(rule, first + rule.size());
  std::istringstream rest(out.substr(second == std::string::npos ? 0 : second + rule.size() + 1));
  std::vector<std::string> lines;
  for (std::string line; std::getline(rest, line);) lines.push_back(line);
  // Sorting keeps repeated lines, so a message printed twice still differs from one printed once.
  std::ranges::sort(lines);
  return lines;
}

// Drops order and repeats. Where a repeat would matter, the caller compares sizes too.
std::set<std::string> as_set(const std::vector<std::string>& skus) {
  return {skus.begin(), skus.end()};
}

// The search goes on behind the inserted text, so what was put in is not replaced again: four
// quotes in a row, with two replaced by one, become two. The text to replace must not be empty, or
// the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Holds what the tests compare of a report line; the image column is left out. The defaulted
// comparison lets whole vectors of rows be compared at once.
struct ReportRow {
  std::string sku;
  std::string outcome;
  std::string detail;
  bool operator==(const ReportRow&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to print rows in failure
// messages, so it has to stay in the namespace of ReportRow.
void PrintTo(const ReportRow& row, std::ostream* out) {
  *out << row.sku << " " << row.outcome << " (" << row.detail << ")";
}

// The rows of a report, in its order. The values of these tests hold no
// comma, quote nor line break; only a detail may hold quotes.
std::vector<ReportRow> report_rows(const std::filesystem::path& report) {
  // The checks here are EXPECT and not ASSERT because the function returns a value, and ASSERT
  // needs one that returns void.
  std::istringstream text(TempDir::read(report));
  std::string line;
  std::getline(text, line);
  EXPECT_EQ(line, "sku,image,outcome,detail");
  std::vector<ReportRow> rows;
  while (std::getline(text, line)) {
    // "sku","image","outcome","detail"
    std::vector<std::string> values;
    // Starts behind the opening quote and cuts at each quote, comma, quote. In a line that begins
    // with "M-5","5.jpg", the first cut is at 4 and gives M-5, the next value starts at 7, and the
    // one after it at 15. It stops after three values, so the detail stays in one piece whatever
    // it contains.
    std::size_t start = 1;
    for (auto end = line.find("\",\""); values.size() < 3 && end != std::string::npos;
         end = line.find("\",\"", start)) {
      values.push_back(line.substr(start, end - start));
      start = end + 3;
    }
    EXPECT_EQ(values.size(), 3u) << line;
    EXPECT_TRUE(line.ends_with('"')) << line;
    // A malformed line has already failed the checks above. Leaving here keeps the code below from
    // reading values that are not there and from computing a negative length.
    if (values.size() < 3 || start >= line.size()) break;
    // The detail runs up to the closing quote, and its doubled quotes become single ones again.
    rows.push_back({values[0], values[2],
                    replaced(line.substr(start, line.size() - 1 - start), "\"\"", "\"")});
  }
  return rows;
}

std::set<std::string> skus_of(const std::vector<ReportRow>& rows) {
  std::set<std::string> skus;
  for (const ReportRow& row : rows) skus.insert(row.sku);
  return skus;
}

// Everything a run leaves that must not depend on the number of jobs, copied out so that it
// outlives the run's folder and service.
struct RunEnd {
  ProcessResult result;
  std::vector<std::string> lines;
  std::set<std::string> logged;
  std::map<std::string, std::string> images;  // product id: file name and bytes
  std::vector<ReportRow> report;              // the service's address taken out
  std::size_t uploads = 0;                    // the PATCH requests received
};

// Every way a row can end: found and uploaded, not found, no permission,
// lookup answers that give no id or cannot be used, an upload refused,
// lookups that the service turns away twice with 429 before it answers, and
// rows that the log resumed from lists already.
RunEnd mixed_run(std::size_t n, const std::vector<std::string>& options) {
  // Each call gets a folder and a service of its own, so no run sees the log, images or requests
  // of another.
  SandboxRun run;
  run.add_rows(numbered_skus("M-", 20));
  // Lists two of the twenty rows. Kept as text because a run without uploads must leave the file
  // exactly as it is here.
  const std::string log = R"({"posted_skus": ["M-0", "M-1"]})";
  run.dir().write("products.csv.log", log);
  auto& service = run.service();
  service.script_lookup("M-3", answer(200, R"({"results": []})"));
  service.script_lookup("M-5", answer(403));
  service.script_lookup("M-7", answer(200, "not json"));
  service.script_lookup("M-8", answer(200, R"({"results": [{"sku": "M-8"}]})"));
  // Product 109 belongs to M-9, whose lookup succeeds; only its upload is refused.
  service.script_upload("109", answer(500));
  service.script_lookup("M-12", sandbox::Script().fail_first(2, 429));
  service.script_lookup("M-13", sandbox::Script().fail_first(2, 429));
  service.script_lookup("M-15", sandbox::Script().endless_body());

  std::vector<std::string> args = jobs(n);
  args.insert(args.end(), {"--resume", "--report", "report.csv"});
  args.insert(args.end(), options.begin(), options.end());
  RunEnd end;
  end.result = run.run(args);
  end.lines = lines_after_banner(end.result.out);
  // A log that cannot be read gives an empty set here, which then differs from that of a run with
  // a good log.
  end.logged = as_set(run.logged_skus().value_or(std::vector<std::string>{}));
  // Name and bytes are joined so that a difference in either shows, as when two rows side by side
  // swap their images.
  for (const auto& [id, image] : service.images()) end.images[id] = image.file_name + image.bytes;
  end.report = report_rows(run.dir() / "report.csv");
  // Each run's service has its own address, which would make equal reasons look different.
  for (ReportRow& row : end.report) row.detail = replaced(row.detail, service.url(), "<service>");
  for (const auto& request : service.requests()) end.uploads += request.method == "PATCH";
  if (end.uploads == 0) {
    EXPECT_EQ(run.log_text(), log) << "a log written without uploads";
  }
  return end;
}

TEST(Jobs, AMixedRunEndsAsRowAfterRow) {
  struct Case {
    const char* what;
    bool dry_run;
    std::string summary;
    std::vector<std::string> reported;  // "SKU outcome", in file order
  };
  // Of the 20 rows, 2 are in the log and 5 lookups bring no product (M-3, M-5, M-7, M-8 and M-15),
  // which leaves 13. The run uploads 12 of these, since M-9 is refused. A dry run sends no upload
  // and cannot know of that refusal, so it counts 13 and does not report M-9.
  const Case cases[] = {
      {"a run",
       false,
       "12 Images where uploaded on the system.\n"
       "4 Images where skipped because the SKU could not be retrieved.\n"
       "2 Images were already in the logfile.\n"
       "1 Images could not be uploaded.\n",
       {"M-3 not_found", "M-5 no_permission", "M-7 lookup_failed", "M-8 lookup_failed",
        "M-9 upload_failed", "M-15 lookup_failed"}},
      {"a dry run",
       true,
       "13 Images would be uploaded on the system.\n"
       "4 Images would be skipped because the product lookup failed.\n"
       "1 Images would be skipped because the SKU was not found.\n"
       "2 Images were already in the logfile.\n",
       {"M-3 not_found", "M-5 no_permission", "M-7 lookup_failed", "M-8 lookup_failed",
        "M-15 lookup_failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> options =
        c.dry_run ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{};
    // The run with one job is checked against fixed values first. The others are only compared
    // with it, so a mistake they all share would go unseen without these checks.
    const RunEnd one = mixed_run(1, options);
    // Rows failed: a lookup refused or gone wrong, an upload refused.
    ASSERT_EQ(one.result.status, 4) << one.result.out << one.result.err;
    EXPECT_THAT(one.result.out, HasSubstr(c.summary));
    // Holds in both directions: a dry run sends no PATCH, and a real run sends at least one.
    EXPECT_EQ(one.uploads == 0, c.dry_run) << one.uploads << " uploads";
    std::vector<std::string> reported;
    for (const ReportRow& row : one.report) reported.push_back(row.sku + " " + row.outcome);
    EXPECT_EQ(reported, c.reported);
    for (const std::size_t n : {2u, 8u}) {
      SCOPED_TRACE(n);
      const RunEnd many = mixed_run(n, options);
      EXPECT_EQ(many.result.status, one.result.status) << many.result.out << many.result.err;
      EXPECT_EQ(many.result.err, "");
      // The same lines, each whole: only their order may differ.
      EXPECT_EQ(many.lines, one.lines);
      EXPECT_EQ(many.logged, one.logged);
      EXPECT_EQ(many.images, one.images);
      // The same rows with the same outcomes and reasons, in file order.
      EXPECT_EQ(many.report, one.report);
      // Equal totals show that working side by side neither repeats an upload nor leaves one out.
      EXPECT_EQ(many.uploads, one.uploads);
    }
  }
}

// A dry run's lookups go side by side as a run's do.
TEST(Jobs, AtMostNRequestsAreEverInFlight) {
  struct Case {
    std::size_t n;
    bool dry_run;
  };
  for (const Case c : {Case{1, false}, Case{3, false}, Case{8, false}, Case{8, true}}) {
    const std::size_t n = c.n;
    SCOPED_TRACE(std::to_string(n) + (c.dry_run ? " dry run" : ""));
    SandboxRun run;
    run.add_rows(numbered_skus("F-", 30));
    // Holds each request long enough for others to overlap with it; with instant answers the lower
    // bound on requests in flight could fail by chance.
    run.service().set_slowdown(20ms);
    std::vector<std::string> args = jobs(n);
    if (c.dry_run) args.push_back("--dry-run");
    const auto result = run.run(args);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    if (c.dry_run) {
      EXPECT_THAT(result.out, HasSubstr("30 Images would be uploaded on the system."));
      // A dry run must leave no log, or a later real run would be asked whether to resume from it.
      EXPECT_FALSE(run.logged_skus().has_value());
      EXPECT_EQ(run.uploaded_skus(), std::vector<std::string>{});
    } else {
      EXPECT_THAT(result.out, HasSubstr("30 Images where uploaded on the system."));
      EXPECT_EQ(as_set(*run.logged_skus()), as_set(run.skus()));
    }
    // The upper bound is exact, as this is what --jobs promises. The lower bound asks only for
    // some overlap, because how close a run comes to n depends on the machine.
    EXPECT_LE(run.service().max_in_flight(), n);
    if (n > 1) {
      EXPECT_GE(run.service().max_in_flight(), 2u);
    }
    // Connections are kept alive: no more of them than rows in flight.
    std::set<int> ports;
    // Each open connection has its own client port, so the number of different ports tells how
    // many connections were made.
    for (const auto& request : run.service().requests()) ports.insert(request.remote_port);
    EXPECT_LE(ports.size(), n + 1) << "one more for the sign-in";
  }
}

TEST(Jobs, UnderARateLimitEveryRowEndsUploaded) {
  SandboxRun run;
  run.add_rows(numbered_skus("R-", 20));
  run.service().set_rate_limit(10);
  const auto result = run.run({"--jobs", "8", "--verbose"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("20 Images where uploaded on the system.\n~"));
  EXPECT_THAT(result.out, HasSubstr(" Lowering the rows in flight to 4: the service answered "
                                    "HTTP 429\n"));
  EXPECT_THAT(result.out, HasSubstr(" Sending no requests for 1 s: the service answered HTTP "
                                    "429 with Retry-After\n"));
  EXPECT_EQ(as_set(*run.logged_skus()), as_set(run.skus()));
}

// The trace's words after its time of day.
std::vector<std::string> traced(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 16 && line[2] == ':' && line[5] == ':' && line[8] == '.') {
      lines.push_back(line.substr(16));
    }
  }
  return lines;
}

// The limit of rows in flight that the trace tells, at each row's start:
// the SKU of each "Retrieving product ID" line and the limit then.
std::vector<std::pair<std::string, std::size_t>> limit_at_each_start(const std::string& out,
                                                                     std::size_t jobs) {
  const std::string lowered = "Lowering the rows in flight to ";
  const std::string raised = "Raising the rows in flight to ";
  const std::string retrieving = "Retrieving product ID for SKU ";
  std::vector<std::pair<std::string, std::size_t>> starts;
  std::size_t limit = jobs;
  for (const std::string& line : traced(out)) {
    if (line.starts_with(lowered)) limit = std::stoul(line.substr(lowered.size()));
    if (line.starts_with(raised)) limit = std::stoul(line.substr(raised.size()));
    if (line.starts_with(retrieving)) starts.emplace_back(line.substr(retrieving.size()), limit);
  }
  return starts;
}

// A burst of 429 answers in one round trip lowers the rows in flight
// once; the service then gets no more requests at once than the limit in
// force when each row started, and they climb back to N.
TEST(Jobs, ABurstOfSlowDownsHalvesTheRowsInFlightOnceAndTheyClimbBack) {
  constexpr std::size_t JOBS = 16;
  SandboxRun run;
  run.add_rows(numbered_skus("B-", 128));
  // Long enough that the rows of a round meet at the service.
  run.service().set_slowdown(40ms);
  for (int i = 0; i < 6; ++i) {
    run.service().script_lookup("B-" + std::to_string(i), sandbox::Script().fail_first(1, 429));
  }
  const auto result = run.run({"--jobs", std::to_string(JOBS), "--verbose"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(as_set(*run.logged_skus()), as_set(run.skus()));

  std::vector<std::string> lowered;
  for (const std::string& line : traced(result.out)) {
    if (line.starts_with("Lowering the rows in flight")) lowered.push_back(line);
  }
  EXPECT_EQ(lowered, std::vector<std::string>{"Lowering the rows in flight to 8: the service "
                                              "answered HTTP 429"});
  const auto starts = limit_at_each_start(result.out, JOBS);
  ASSERT_EQ(starts.size(), run.skus().size());
  EXPECT_EQ(starts.back().second, JOBS) << "the rows in flight never climbed back";

  // What the service saw: each row's lookup (the first try of each) met no
  // more requests than the limit of its start, and N of them again once the
  // limit was back at N. The service may take up a request a moment after
  // the next rows have started, so the limit of the next two starts counts
  // too, and on a loaded machine a row or two may still meet one more.
  std::map<std::string, std::size_t> in_flight;
  for (const auto& request : run.service().requests()) {
    if (const auto sku = request.query_value("sku__exact")) {
      in_flight.emplace(*sku, request.in_flight);
    }
  }
  std::size_t most_at_n_again = 0;
  bool lowered_yet = false;
  std::vector<std::string> over_the_limit;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto& [sku, limit] = starts[i];
    std::size_t bound = limit;
    for (std::size_t next = i + 1; next < std::min(i + 3, starts.size()); ++next) {
      bound = std::max(bound, starts[next].second);
    }
    if (in_flight.at(sku) > bound) {
      over_the_limit.push_back(sku + ": " + std::to_string(in_flight.at(sku)) + " for " +
                               std::to_string(bound));
    }
    lowered_yet = lowered_yet || limit < JOBS;
    if (lowered_yet && limit == JOBS) {
      most_at_n_again = std::max(most_at_n_again, in_flight.at(sku));
    }
  }
  EXPECT_LE(over_the_limit.size(), 2u) << ::testing::PrintToString(over_the_limit);
  EXPECT_EQ(most_at_n_again, JOBS);
}

// Rows whose lookups name the same product upload to it one at a time and
// in file order, however their lookups and uploads are timed, so that the
// product keeps the last row's image, as one row after the other leaves it.
TEST(Jobs, UploadsToOneProductGoOneAtATimeInFileOrder) {
  SandboxRun run;
  run.add_rows(numbered_skus("D-", 10));
  const auto names = [](const std::string& sku, int id) {
    return answer(200,
                  R"({"results": [{"sku": ")" + sku + R"(", "id": )" + std::to_string(id) + "}]}");
  };
  // Product 100 for rows 0, 3, 5 and 7, the first of them looked up last;
  // product 101 for rows 1 and 6, whose uploads take their time.
  sandbox::Script first_of_100 = names("D-0", 100);
  first_of_100.delay_each(300ms);
  run.service().script_lookup("D-0", first_of_100);
  for (const char* sku : {"D-3", "D-5", "D-7"}) run.service().script_lookup(sku, names(sku, 100));
  run.service().script_lookup("D-6", names("D-6", 101));
  run.service().script_upload("101", delayed(200ms));

  const auto result = run.run({"--jobs", "8"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(as_set(*run.logged_skus()), as_set(run.skus()));
  ASSERT_TRUE(run.service().image("100").has_value());
  EXPECT_EQ(run.service().image("100")->file_name, "7.jpg");
  EXPECT_EQ(run.service().image("100")->bytes, "image of D-7");
  ASSERT_TRUE(run.service().image("101").has_value());
  EXPECT_EQ(run.service().image("101")->bytes, "image of D-6");

  // From the service's side: each upload to a product arrived after the one
  // before it was answered, in file order.
  std::map<std::string, std::vector<sandbox::RecordedRequest>> uploads;
  for (const auto& request : run.service().requests()) {
    if (request.method == "PATCH") uploads[request.path].push_back(request);
  }
  const std::map<std::string, std::vector<std::string>> order = {
      {"/api/v2/products/100/", {"0.jpg", "3.jpg", "5.jpg", "7.jpg"}},
      {"/api/v2/products/101/", {"1.jpg", "6.jpg"}},
  };
  for (const auto& [path, files] : order) {
    SCOPED_TRACE(path);
    const auto& received = uploads[path];
    std::vector<std::string> sent;
    for (const auto& request : received) sent.push_back(request.parts.at(0).file_name);
    EXPECT_EQ(sent, files);
    for (std::size_t i = 1; i < received.size(); ++i) {
      ASSERT_TRUE(received[i - 1].answered.has_value());
      EXPECT_GE(received[i].arrived, *received[i - 1].answered) << sent[i];
    }
  }
}

// While a Retry-After holds, nothing goes out: not the uploads of the rows
// whose lookups come back meanwhile, not a retry, not a new row.
TEST(Jobs, NoRequestArrivesDuringARetryAfterPause) {
  SandboxRun run;
  run.add_rows(numbered_skus("P-", 8));
  for (const char* sku : {"P-0", "P-1", "P-2"}) {
    run.service().script_lookup(sku, delayed(400ms));
  }
  run.service().script_lookup("P-3", sandbox::Script().fail_first(1, 429, 1));
  const auto result = run.run({"--jobs", "4", "--verbose"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr(" Sending no requests for 1 s: the service answered HTTP 429 "
                                    "with Retry-After\n"));
  EXPECT_EQ(as_set(*run.logged_skus()), as_set(run.skus()));

  const auto requests = run.service().requests();
  const auto refused =
      std::ranges::find_if(requests, [](const auto& request) { return request.status == 429; });
  ASSERT_NE(refused, requests.end());
  ASSERT_TRUE(refused->answered.has_value());
  const auto paused_at = *refused->answered;
  for (const auto& request : requests) {
    // What went out before the client read the 429 may still arrive.
    if (request.arrived <= paused_at + 150ms) continue;
    EXPECT_GE(request.arrived, paused_at + 950ms)
        << request.method << " " << request.target << " arrived "
        << std::chrono::duration_cast<std::chrono::milliseconds>(request.arrived - paused_at)
               .count()
        << " ms after the 429";
  }
}

// The client's rules about answers that cannot be used, Retry-After texts
// and sessions that end, held by rows side by side as by row after row.
TEST(Jobs, RowsSideBySideKeepTheClientsRulesAboutAnswersAndSessions) {
  constexpr const char* USER = "ann@example.com";
  constexpr const char* PASSWORD = "pa55word";
  const std::string resume_hint =
      ". Every upload so far is recorded in products.csv.log; run again and answer \"r\" to "
      "resume.\n";
  struct Case {
    const char* what;
    std::function<void(sandbox::SandboxServer&)> set_up;
    bool password;
    int status;                       // 4: a row failed
    std::vector<std::string> texts;   // each in the output
    std::vector<std::string> absent;  // none in the output
    std::set<std::string> logged;     // for a run that goes to its end
    std::optional<std::size_t> sign_ins;
  };
  const std::vector<std::string> skus = numbered_skus("H-", 8);
  std::set<std::string> all_but_h2 = as_set(skus);
  all_but_h2.erase("H-2");
  const Case cases[] = {
      {"a lookup answer past 4 MiB",
       [](auto& service) {
         service.script_lookup("H-2", sandbox::Script().pad_body_to(4 * 1024 * 1024 + 1));
       },
       false,
       4,
       {" to GET /api/v2/products/ could not be used: it is larger than 4 MiB\n",
        "Something went wrong while retrieving product ID for SKU H-2\n", "Skipping SKU H-2\n",
        "7 Images where uploaded on the system.\n1 Images where skipped because"},
       {"Retrying"},
       all_but_h2,
       std::nullopt},
      {"a lookup answer without end",
       [](auto& service) { service.script_lookup("H-2", sandbox::Script().endless_body()); },
       false,
       4,
       {" to GET /api/v2/products/ could not be used: it is larger than 4 MiB\n",
        "Skipping SKU H-2\n"},
       {"Retrying"},
       all_but_h2,
       std::nullopt},
      {"an upload answer without end",
       [](auto& service) { service.script_upload("102", sandbox::Script().endless_body()); },
       false,
       4,
       {" to PATCH /api/v2/products/102/ could not be used: it is larger than 64 KiB\n",
        "Could not upload image 2.jpg for SKU H-2: the answer of the service at http://127.0.0.1:",
        "7 Images where uploaded on the system.\n1 Images could not be uploaded.\n"},
       {"Retrying"},
       all_but_h2,
       std::nullopt},
      {"a Retry-After that is no number",
       [](auto& service) {
         service.script_lookup("H-2", sandbox::Script().fail_first(1, 429).retry_after_as("soon"));
       },
       false,
       0,
       {" Retrying GET /api/v2/products/ in 0.5 s (retry 1 of 3): the service answered HTTP 429\n",
        "8 Images where uploaded on the system.\n"},
       {"Sending no requests"},
       as_set(skus),
       std::nullopt},
      {"sessions end, one new sign-in serves every row in flight",
       [](auto& service) { service.expire_sessions_after(10); },
       true,
       0,
       {" Signing in again with credentials ann@example.com\n",
        "8 Images where uploaded on the system.\n"},
       {},
       as_set(skus),
       2},
      {"the new session is refused too",
       [](auto& service) { service.expire_sessions_after(0); },
       true,
       3,
       {"The service no longer accepts the session: the service answered HTTP 401 to the lookup, "
        "also after signing in again" +
        resume_hint},
       {},
       {},
       2},
      {"signing in again is refused",
       [](auto& service) {
         service.expire_sessions_after(10);
         service.limit_sign_ins(1);
       },
       true,
       3,
       {", and signing in again failed: the service refused the sign-in of ann@example.com (HTTP "
        "400)" +
        resume_hint},
       {},
       {},
       2},
      {"a token, which cannot be renewed",
       [](auto& service) { service.expire_sessions_after(10); },
       false,
       3,
       {"The service no longer accepts the session: the service answered HTTP 401 to the "},
       {"Signing in again"},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxRun run;
    run.add_rows(skus);
    run.service().add_user(USER, PASSWORD);
    c.set_up(run.service());
    const std::vector<std::string> options = {"--jobs", "8", "--verbose"};
    ProcessResult result;
    if (c.password) {
      std::vector<std::string> command = {orvelle_binary(),    "products.csv", "--server",
                                          run.service().url(), "--user",       USER,
                                          "--password",        PASSWORD};
      command.insert(command.end(), options.begin(), options.end());
      result = run_process(command, "", run.dir().path());
    } else {
      result = run.run(options);
    }
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    for (const std::string& text : c.texts) EXPECT_THAT(result.out, HasSubstr(text));
    for (const std::string& text : c.absent) {
      EXPECT_THAT(result.out, ::testing::Not(HasSubstr(text)));
    }
    const std::set<std::string> logged =
        as_set(run.logged_skus().value_or(std::vector<std::string>{}));
    const std::set<std::string> acknowledged = as_set(run.acknowledged_skus());
    // Nothing is recorded that the service did not acknowledge; neither an
    // acknowledgement the client could not read, nor one of an upload still
    // in flight when the run stopped.
    EXPECT_TRUE(std::ranges::includes(acknowledged, logged));
    if (c.status == 0 || c.status == 4) {
      EXPECT_EQ(logged, c.logged);
    }
    if (c.sign_ins) {
      EXPECT_EQ(run.sign_in_count(), *c.sign_ins);
    }
  }
}

// Sessions that end every 40 requests: a session that served is renewed
// whenever it ends, and the 401s that requests sent with an older session
// meet say nothing of the new one, so a run finishes at every N as it does
// at N = 1. With rows side by side the lookups and uploads take their time
// at the service and the sign-in does not: the requests in flight when a
// session is renewed use up the new session's requests, and those sent with
// it meet 401 before any of them succeeds.
TEST(Jobs, ShortSessionsEndEveryRunAsRowAfterRow) {
  constexpr const char* USER = "ann@example.com";
  constexpr const char* PASSWORD = "pa55word";
  constexpr std::size_t ROWS_ = 400;
  for (const std::size_t n : {1u, 64u}) {
    SCOPED_TRACE(n);
    SandboxRun run;
    run.add_rows(numbered_skus("S-", ROWS_));
    run.service().add_user(USER, PASSWORD);
    run.service().expire_sessions_after(40);
    if (n > 1) {
      run.service().script_path("/api/v2/products/", delayed(50ms));
      for (std::size_t id = 100; id < 100 + ROWS_; ++id) {
        run.service().script_upload(std::to_string(id), delayed(50ms));
      }
    }
    std::vector<std::string> command = {orvelle_binary(),    "products.csv", "--server",
                                        run.service().url(), "--user",       USER,
                                        "--password",        PASSWORD};
    const std::vector<std::string> extra = jobs(n);
    command.insert(command.end(), extra.begin(), extra.end());
    const auto result = run_process(command, "", run.dir().path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr(std::to_string(ROWS_) + " Images where uploaded on the "
                                                              "system.\n"));
    // What the service holds: every image, and a log of what it
    // acknowledged.
    EXPECT_EQ(run.service().images().size(), ROWS_);
    EXPECT_EQ(as_set(run.logged_skus().value_or(std::vector<std::string>{})), as_set(run.skus()));
    EXPECT_EQ(as_set(run.acknowledged_skus()), as_set(run.skus()));
    EXPECT_GE(run.sign_in_count(), 2 * ROWS_ / 40);
  }
}

// A session whose request is answered 401 at once is judged by the requests
// sent with it alone: a lookup of the session before it, answered 200 only
// after the renewal, shows that one served (so the run signs in once more),
// and does not count for the new one (so the run then gives up after two
// sessions in a row refused everything).
TEST(Jobs, ASessionIsJudgedByTheRequestsSentWithIt) {
  constexpr const char* USER = "ann@example.com";
  constexpr const char* PASSWORD = "pa55word";
  SandboxRun run;
  run.add_rows({"SLOW-1", "DEAD-1", "DEAD-2"});
  run.service().add_user(USER, PASSWORD);
  sandbox::Script slow = answer(200, R"({"results": []})");
  slow.delay_each(300ms);
  run.service().script_lookup("SLOW-1", slow);
  run.service().script_lookup("DEAD-1", answer(401));
  run.service().script_lookup("DEAD-2", answer(401));
  const auto result =
      run_process({orvelle_binary(), "products.csv", "--server", run.service().url(), "--user",
                   USER, "--password", PASSWORD, "--jobs", "2", "--verbose"},
                  "", run.dir().path());
  EXPECT_EQ(result.status, 3) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Could not find product with SKU SLOW-1\n"));
  EXPECT_THAT(result.out,
              HasSubstr("The service no longer accepts the session: the service answered HTTP "
                        "401 to the lookup, also after signing in again. Every upload so far is "
                        "recorded in products.csv.log; run again and answer \"r\" to resume.\n"));
  // From the service's side: the run's sign-in and two more, and DEAD-1
  // asked for once with each session.
  EXPECT_EQ(run.sign_in_count(), 3u);
  std::size_t dead_lookups = 0;
  for (const auto& request : run.service().requests()) {
    dead_lookups += request.query_value("sku__exact") == "DEAD-1";
  }
  EXPECT_EQ(dead_lookups, 3u);
}

// A new sign-in that finds the service gone ends the run as a lost service
// does, not as a session the service no longer accepts.
TEST(Jobs, ANewSignInThatCannotReachTheServiceIsReportedAsUnreachable) {
  constexpr const char* USER = "ann@example.com";
  constexpr const char* PASSWORD = "pa55word";
  for (const std::size_t n : {1u, 4u}) {
    SCOPED_TRACE(n);
    SandboxRun run;
    run.add_rows(numbered_skus("G-", 8));
    run.service().add_user(USER, PASSWORD);
    run.service().expire_sessions_after(4);
    // The first rows' lookups are held, so that the session cannot reach its
    // end, and the run sign in again, before the sign-ins are cut below.
    for (std::size_t i = 0; i < n; ++i) {
      run.service().script_lookup("G-" + std::to_string(i), delayed(1s));
    }
    std::vector<std::string> command = {orvelle_binary(),    "products.csv", "--server",
                                        run.service().url(), "--user",       USER,
                                        "--password",        PASSWORD};
    const std::vector<std::string> extra = jobs(n);
    command.insert(command.end(), extra.begin(), extra.end());
    ChildProcess child(command, "", run.dir().path());
    // Once the run has signed in, every later sign-in's connection is cut.
    ASSERT_TRUE(eventually([&] { return run.lookup_count() >= 1; }, 60s));
    run.service().script_path("/api/v2/auth/login/", dropped(99));
    const auto stopped = child.wait();
    EXPECT_EQ(stopped.status, 3) << stopped.out;
    EXPECT_THAT(stopped.out, HasSubstr("Could not reach the service: the service at " +
                                       run.service().url() + " could not be reached (4 tries)"));
    EXPECT_THAT(stopped.out, ::testing::Not(HasSubstr("no longer accepts the session")));
    EXPECT_GE(run.sign_in_count(), 2u);
    EXPECT_EQ(as_set(run.logged_skus().value_or(std::vector<std::string>{})),
              as_set(run.acknowledged_skus()));
  }
}

// An upload still in flight when a session ends is answered while the run
// waits for its new sign-in; the sign-in then finds the service gone. The
// run ends as a lost service, and the upload the service acknowledged in
// the meantime is in the log.
TEST(Jobs, AnUploadAcknowledgedWhileANewSignInFailsIsRecorded) {
  constexpr const char* USER = "ann@example.com";
  constexpr const char* PASSWORD = "pa55word";
  SandboxRun run;
  run.add_rows(numbered_skus("W-", 6));
  run.service().add_user(USER, PASSWORD);
  // W-0's upload is held for two seconds; meanwhile W-1 and W-2 are
  // uploaded and W-3's lookup is answered 401, which ends the session.
  run.service().script_upload("100", delayed(2s));
  run.service().script_lookup("W-3", answer(401, R"({"detail": "Session expired."})"));
  std::vector<std::string> command = {orvelle_binary(), "products.csv", "--server",
                                      run.service().url(), "--user", USER, "--password", PASSWORD,
                                      "--jobs", "2"};
  ChildProcess child(command, "", run.dir().path());
  ASSERT_TRUE(eventually([&] { return run.sign_in_count() >= 1 && run.lookup_count() >= 1; },
                         60s));
  run.service().script_path("/api/v2/auth/login/", dropped(99));
  const auto stopped = child.wait();
  EXPECT_EQ(stopped.status, 3) << stopped.out;
  EXPECT_THAT(stopped.out, HasSubstr("could not be reached (4 tries)"));
  EXPECT_THAT(run.acknowledged_skus(), ::testing::Contains("W-0"));
  EXPECT_EQ(as_set(run.logged_skus().value_or(std::vector<std::string>{})),
            as_set(run.acknowledged_skus()));
}

// Few files allowed (ulimit -n 100): the soft limit is raised to the hard
// one, and where that is still too few for N connections and their images,
// fewer rows go at once, so that no row fails for want of a descriptor.
TEST(Jobs, RowsInFlightFitTheFilesTheSystemAllows) {
  struct Case {
    const char* limit;  // soft:hard
    bool fewer_rows;
  };
  for (const Case c : {Case{"100:100", true}, Case{"100:4096", false}}) {
    SCOPED_TRACE(c.limit);
    SandboxRun run;
    run.add_rows(numbered_skus("N-", 150));
    run.service().set_slowdown(30ms);
    std::vector<std::string> command = {"/usr/bin/prlimit", std::string("--nofile=") + c.limit};
    const std::vector<std::string> own = run.command({"--jobs", "64"});
    command.insert(command.end(), own.begin(), own.end());
    const auto result = run_process(command, "", run.dir().path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("150 Images where uploaded on the system.\n"));
    EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Too many open files")));
    const std::string fewer = "Only ";
    const auto line = result.out.find("\n" + fewer);
    EXPECT_EQ(line != std::string::npos, c.fewer_rows) << result.out;
    // What the service saw: every image, and never more requests at once
    // than the rows the run said would go.
    EXPECT_EQ(run.service().images().size(), 150u);
    if (line != std::string::npos) {
      const std::size_t rows = std::stoul(result.out.substr(line + 1 + fewer.size()));
      EXPECT_THAT(result.out.substr(line + 1),
                  ::testing::StartsWith(fewer + std::to_string(rows) +
                                        " of the 64 rows asked for go at once: the system lets "
                                        "the run have 100 files open (ulimit -n).\n"));
      EXPECT_GE(rows, 8u);
      EXPECT_LE(run.service().max_in_flight(), rows);
    } else {
      EXPECT_EQ(run.service().max_in_flight(), 64u);
    }
  }
}

// Interrupts and kills at moments drawn from a seed.
constexpr std::size_t ROWS = 40;
// Also the number of uploads that may be acknowledged but not yet logged at a stop: one for each
// row in flight.
constexpr std::size_t N = 8;
constexpr auto SLOWDOWN = 8ms;
// The moments are worked out from the seed together with ROWS and SLOWDOWN, so a change to any of
// the three moves the stops.
constexpr std::mt19937::result_type SEED = 41'017;

// Nothing logged that the service did not acknowledge; each SKU once.
void expect_log_claims_only_acknowledged(const SandboxRun& run,
                                         const std::vector<std::string>& logged) {
  // Order is not checked, unlike in a run of row after row: side by side, a later row may be
  // logged before an earlier one.
  const std::set<std::string> unique = as_set(logged);
  EXPECT_EQ(unique.size(), logged.size()) << "a SKU logged twice";
  const std::set<std::string> acknowledged = as_set(run.acknowledged_skus());
  for (const auto& sku : logged) EXPECT_TRUE(acknowledged.contains(sku)) << sku;
  // At most the uploads in flight were acknowledged and not yet logged.
  EXPECT_LE(acknowledged.size(), logged.size() + N);
}

// Needs a service that is up and no longer scripted to fail. An ASSERT in here leaves only this
// function, so the calling test goes on after it.
void expect_resume_completes(SandboxRun& run) {
  const auto resumed = run.run(jobs(N), "r\n");
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  const auto logged = run.logged_skus();
  ASSERT_TRUE(logged.has_value());
  // The size and the set together prove that each SKU is listed exactly once; the set alone would
  // hide a repeat.
  EXPECT_EQ(logged->size(), run.skus().size());
  EXPECT_EQ(as_set(*logged), as_set(run.skus()));
  std::map<std::string, int> uploads;
  // Counts over both runs, the stopped one and the resumed one, since the service keeps its list
  // of requests between them.
  for (const auto& sku : run.acknowledged_skus()) ++uploads[sku];
  for (const auto& sku : run.skus()) {
    EXPECT_GE(uploads[sku], 1) << sku;
    // Once, or twice when it was in flight at the stop.
    EXPECT_LE(uploads[sku], 2) << sku;
  }
}

void stop_and_resume(int index, int signal_number) {
  const Moment at = moment_of(SEED, index, ROWS, SLOWDOWN);
  SCOPED_TRACE("stopped after request " + std::to_string(at.requests) + " and " +
               std::to_string(at.later.count()) + " us");
  SandboxRun run;
  run.add_rows(numbered_skus("SKU-", ROWS));
  run.service().set_slowdown(SLOWDOWN);
  // stop_at starts the command, stops it at that moment and hands back the SKUs found in the log.
  const std::vector<std::string> logged = stop_at(run, jobs(N), at, signal_number);
  expect_log_claims_only_acknowledged(run, logged);
  expect_resume_completes(run);
}

class JobsInterrupt : public ::testing::TestWithParam<int> {};
TEST_P(JobsInterrupt, ResumedRunCompletesWithNothingLost) { stop_and_resume(GetParam(), SIGINT); }
INSTANTIATE_TEST_SUITE_P(Moments, JobsInterrupt, ::testing::Range(0, 10));

// SIGKILL cannot be caught, so the log must be sound at every instant and not just after an
// orderly end. The indices 10 to 14 follow on from the 0 to 9 of the interrupts and pick further
// moments of the same sequence.
class JobsKill : public ::testing::TestWithParam<int> {};
TEST_P(JobsKill, ResumedRunCompletesWithNothingLost) { stop_and_resume(GetParam(), SIGKILL); }
INSTANTIATE_TEST_SUITE_P(Moments, JobsKill, ::testing::Range(10, 15));

// The rows in flight and those never started are reported as not reached.
TEST(Jobs, AnInterruptEndsTheRunAtOnceWhateverIsInFlight) {
  // Sixteen rows for eight jobs: half are in flight when the interrupt comes, and the other half
  // have not been started.
  SandboxRun run;
  run.add_rows(numbered_skus("I-", 16));
  // Lookups held far longer than the run may take to end.
  run.service().script_path("/api/v2/products/", delayed(60s));
  std::vector<std::string> args = jobs(N);
  args.insert(args.end(), {"--report", "left.csv"});
  ChildProcess child(run.command(args), "", run.dir().path());
  // The token check, then N lookups held by the service.
  ASSERT_TRUE(eventually([&] { return run.service().request_count() >= 1 + N; }, 60s));
  // Taken before the signal is sent, so the whole reaction is measured. A run that waited for its
  // lookups would need up to 60 s and miss the limit clearly.
  const auto signalled = std::chrono::steady_clock::now();
  child.send_signal(SIGINT);
  const auto stopped = child.wait();
  // A second is the promise; the margin is for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err,
            "0 uploads are recorded in products.csv.log; run again and answer \"r\" to resume.\n"
            "Aborted!\n");
  // The log already exists although nothing was uploaded, so the next run can offer to resume.
  EXPECT_EQ(run.log_text(), R"({"posted_skus": []})");
  EXPECT_THAT(stopped.out, HasSubstr("\nThe report left.csv holds 16 rows.\n"));
  const std::vector<ReportRow> rows = report_rows(run.dir() / "left.csv");
  std::vector<ReportRow> expected;
  // Compared as a vector, so the report must keep the order of the file for both kinds of row.
  for (const std::string& sku : run.skus()) {
    expected.push_back({sku, "not_reached", "the run was interrupted"});
  }
  EXPECT_EQ(rows, expected);
}

TEST(Jobs, AServiceStoppedMidRunEndsWithStatusThreeAndALogOfWhatItAcknowledged) {
  SandboxRun run;
  run.add_rows(numbered_skus("S-", ROWS));
  run.service().set_slowdown(SLOWDOWN);
  std::vector<std::string> args = jobs(N);
  args.insert(args.end(), {"--report", "left.csv"});
  ChildProcess child(run.command(args), "", run.dir().path());
  // The whole run takes 81 requests, the token check and two for each of 40 rows. Stopping at 40
  // is about half way: some uploads are already logged, and the last row has not been started.
  ASSERT_TRUE(eventually([&] { return run.service().request_count() >= ROWS; }, 60s));
  run.service().stop();
  const auto stopped = child.wait();

  EXPECT_EQ(stopped.status, 3) << stopped.out << stopped.err;
  EXPECT_THAT(stopped.out, HasSubstr("Could not reach the service: "));
  EXPECT_THAT(stopped.out, HasSubstr("Every upload so far is recorded in products.csv.log; run "
                                     "again and answer \"r\" to resume.\n"));
  EXPECT_EQ(stopped.err, "");
  const auto logged = run.logged_skus();
  ASSERT_TRUE(logged.has_value()) << run.log_text();
  EXPECT_FALSE(logged->empty());
  expect_log_claims_only_acknowledged(run, *logged);
  // Every row not logged is reported; those never started, as the last, are
  // not reached for the service's loss.
  const std::vector<ReportRow> rows = report_rows(run.dir() / "left.csv");
  // What is left after taking out the logged rows must be exactly the report's rows, so each row
  // is found in one of the two and none in both.
  std::set<std::string> not_logged = as_set(run.skus());
  for (const std::string& sku : *logged) not_logged.erase(sku);
  EXPECT_EQ(skus_of(rows), not_logged);
  ASSERT_FALSE(rows.empty());
  // The report is in file order, so its last line belongs to the last row of the file.
  EXPECT_EQ(rows.back().sku, run.skus().back());
  EXPECT_EQ(rows.back().outcome, "not_reached");
  EXPECT_THAT(rows.back().detail, StartsWith("the service could not be reached: "));

  // The check that follows counts acknowledgements from before the stop too, so it relies on the
  // service keeping its requests over a restart.
  run.service().start();
  expect_resume_completes(run);
}

TEST(Jobs, AnUploadCancelledInTheMiddleOfItsBodyLeavesFileAndLogSound) {
  SandboxRun run;
  run.add_rows(numbered_skus("U-", 6));
  std::string image;
  // The bytes go 0, 131, 11, 142 and repeat only after 251. A part of 64 KiB is no multiple of
  // that (the remainder is 25), so a part stored in the wrong place would not match.
  for (int i = 0; i < (3 << 20); ++i) image.push_back(static_cast<char>(i * 131 % 251));
  // Takes the place of the small image that add_rows made for U-2, whose product is 102.
  run.dir().write("2.jpg", image);
  constexpr std::size_t PART = 64 * 1024;
  // The service stops reading after 64 KiB of the 3 MiB, so this upload cannot finish before the
  // interrupt.
  run.service().script_upload("102", sandbox::Script().hold_body_after(PART));

  ChildProcess child(run.command({"--jobs", "4", "--report", "left.csv"}), "", run.dir().path());
  // The request is listed while its body is still arriving, so seeing it here means that the
  // upload is under way.
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& request : run.service().requests()) {
          if (request.method == "PATCH" && request.path == "/api/v2/products/102/") return true;
        }
        return false;
      },
      60s));
  child.send_signal(SIGINT);
  const auto stopped = child.wait();
  EXPECT_EQ(stopped.status, 1) << stopped.out;
  const auto logged = run.logged_skus();
  ASSERT_TRUE(logged.has_value()) << run.log_text();
  // The number of logged uploads depends on how far the other rows came, so the expected text is
  // built from the log, with the singular for exactly one.
  EXPECT_EQ(stopped.err, std::to_string(logged->size()) +
                             (logged->size() == 1 ? " upload is" : " uploads are") +
                             " recorded in products.csv.log; run again and answer \"r\" to "
                             "resume.\nAborted!\n");
  EXPECT_FALSE(as_set(*logged).contains("U-2"));
  // At most four uploads can be in flight here, so the limit of N in this check is looser than it
  // needs to be.
  expect_log_claims_only_acknowledged(run, *logged);
  // The cancelled upload is not recorded, so its row is not reached, as is
  // every other row not logged.
  std::set<std::string> not_logged = as_set(run.skus());
  for (const std::string& sku : *logged) not_logged.erase(sku);
  const std::vector<ReportRow> rows = report_rows(run.dir() / "left.csv");
  EXPECT_EQ(skus_of(rows), not_logged);
  for (const ReportRow& row : rows) {
    EXPECT_EQ(row.outcome + ": " + row.detail, "not_reached: the run was interrupted") << row.sku;
  }
  // The command only reads the image, so breaking off must not change the file that the resumed
  // run sends again.
  EXPECT_EQ(TempDir::read(run.dir() / "2.jpg"), image);

  // An empty script lifts the hold; without this the resumed upload would get stuck at the same
  // place.
  run.service().script_upload("102", sandbox::Script());
  expect_resume_completes(run);
  ASSERT_TRUE(run.service().image("102").has_value());
  // The whole file must have been sent again from its start: a continuation of the broken upload
  // would lack the first part.
  EXPECT_EQ(run.service().image("102")->bytes, image);
}

TEST(Jobs, OneJobIsTheRunWithoutTheOptionByteForByte) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2", "C-3"});
  run.service().script_lookup("B-2", answer(404));
  const auto without = run.run({"--verbose"});
  // Without this the second run would find the first one's log and ask about it, and the outputs
  // would differ. Both runs use the same service, so the address in their banners is equal.
  std::filesystem::remove(run.dir() / "products.csv.log");
  const auto with = run.run({"--verbose", "--jobs", "1"});
  EXPECT_EQ(with.status, without.status);
  EXPECT_EQ(with.err, without.err);
  // The trace's times differ; everything else is the same.
  const auto untimed = [](const std::string& out) {
    std::istringstream in(out);
    std::string text;
    for (std::string line; std::getline(in, line);) {
      // The time at the start of a trace line, such as 12:34:56.789012 and a blank, takes 16
      // characters. The length is tested first, so the positions looked at exist in shorter lines
      // too.
      if (line.size() > 16 && line[2] == ':' && line[5] == ':' && line[8] == '.') line.erase(0, 16);
      text += line + "\n";
    }
    return text;
  };
  EXPECT_EQ(untimed(with.out), untimed(without.out));
}

TEST(Jobs, TheBannerShowsJobsOnlyWhenMoreThanOne) {
  SandboxRun run;
  run.add_rows({"A-1"});
  const std::string banner = run.banner();
  const std::string verbose_line = "\tVerbose Logging      False\n";
  std::string with_jobs = banner;
  with_jobs.insert(with_jobs.find(verbose_line) + verbose_line.size(),
                   "\tJobs                 4\n");
  struct Case {
    std::vector<std::string> args;
    std::string banner;
  };
  std::string with_ten_jobs = with_jobs;
  with_ten_jobs.replace(with_ten_jobs.find("Jobs                 4"), 22,
                        "Jobs                 10");
  // Leading zeros leave the number decimal.
  for (const Case& c :
       {Case{{"--jobs", "1"}, banner}, Case{{"--jobs", "4"}, with_jobs},
        Case{{"--jobs=4"}, with_jobs}, Case{{"-j", "4"}, with_jobs}, Case{{"-j4"}, with_jobs},
        Case{{"--jobs", "010"}, with_ten_jobs}, Case{{"-j0004"}, with_jobs}}) {
    SCOPED_TRACE(c.args.back());
    std::filesystem::remove(run.dir() / "products.csv.log");
    const auto result = run.run(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, StartsWith(c.banner));
  }
}

// Decimal digits only: what the parser would read in another base or as a
// number with more after it is no value either.
TEST(Jobs, AJobsValueOutsideOneToSixtyFourIsAUsageError) {
  CommandFolder folder;
  for (const std::string value : {"0", "65", "-1", "1.5", "four", "", "1e1", "0x10", "0o10", "0b11",
                                  "8abc", " 8", "+8", "00", "18446744073709551624"}) {
    SCOPED_TRACE(value);
    const auto result = folder.run({"products.csv", "--jobs", value, "--token", "t"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Usage: orvelle [OPTIONS] csv\nTry 'orvelle --help' for help.\n\nError: --jobs: a "
              "whole number from 1 to 64 is wanted, not \"" +
                  value + "\"\n");
  }
}

}  // namespace
}  // namespace orvelle::test_support
