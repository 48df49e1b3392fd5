#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox_run.h"

// The report of the rows a run did not upload, and runs on it.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The first two columns are those of the input file, which lets a report serve as input. The line
// break belongs to the constant, so a header with further columns does not match.
const std::string REPORT_HEADER = "sku,image,outcome,detail\n";

// The report's lines after its header line; fails when it has none.
std::string report_rows(const std::filesystem::path& report) {
  const std::string text = TempDir::read(report);
  EXPECT_TRUE(text.starts_with(REPORT_HEADER)) << text;
  const auto first_break = text.find('\n');
  // The EXPECT above does not end the function. Without this return, npos + 1 would wrap to 0 and
  // the whole text would pass for rows.
  if (first_break == std::string::npos) return "<no header line>";
  return text.substr(first_break + 1);
}

// The PATCH requests the service received, by the path's product id.
std::vector<std::string> patched_paths(SandboxRun& run) {
  std::vector<std::string> paths;
  // Paths keep the order of the requests and a repeated upload appears twice, so ElementsAre on
  // them checks order and count as well.
  for (const auto& request : run.service().requests()) {
    if (request.method == "PATCH") paths.push_back(request.path);
  }
  return paths;
}

// Names only, without descending into folders. The set makes comparisons independent of the order
// in which the directory is listed, which is unspecified.
std::set<std::string> files_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(Report, ListsEveryRowNotUploadedAndARunOnItUploadsExactlyThose) {
  SandboxRun run;
  // SKUs and images with delimiters, quotes, a line break, a leading space
  // and non-ASCII, each row ending in a different way.
  const std::vector<std::pair<std::string, int>> products = {{"A-1", 100},         {"B,2", 101},
                                                             {"C\"3", 102},        {" D\n4", 103},
                                                             {"E\xC3\xA9-5", 104}, {"F;6", 105}};
  // The ids are fixed here because the upload script and the expected paths below name them, such
  // as 104 for the fifth product.
  for (const auto& [sku, id] : products) run.service().add_product({sku, nlohmann::json(id)});
  for (const char* image : {"a.jpg", "b, 1.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) {
    run.dir().write(image, std::string("image ") + image);
  }
  run.dir().write("products.csv",
                  "sku,image\n"
                  "A-1,a.jpg\n"
                  "\"B,2\",\"b, 1.jpg\"\n"
                  "C\"3,c.jpg\n"
                  "\" D\n4\",d.jpg\n"
                  "E\xC3\xA9-5,e.jpg\n"
                  "F;6,f.jpg\n");
  // Four rows fail in four ways: a 200 without results, a refused lookup, a failing lookup, and
  // for product 104 a lookup that works but an upload that fails. The first and last rows are left
  // to succeed.
  run.service().script_lookup("B,2", answer(200, R"({"results": []})"));
  run.service().script_lookup("C\"3", answer(403));
  run.service().script_lookup(" D\n4", answer(500, R"({"detail": "The catalogue is down."})"));
  run.service().script_upload("104", answer(500));

  const auto result = run.run({"--report", "failed.csv"});
  EXPECT_EQ(result.status, 4) << result.out;
  // The report line comes after the rule that closes the summary and is the last output.
  EXPECT_TRUE(
      result.out.ends_with(std::string(71, '~') + "\nThe report failed.csv holds 4 rows.\n"))
      << result.out;
  // The two SKUs logged here and the four rows reported below make up the six of the input, so no
  // row is lost or counted twice.
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "F;6"]})");
  const std::string rows = report_rows(run.dir() / "failed.csv");
  // The quote inside C"3 is doubled and every field is quoted. The match stops after the upload's
  // HTTP 500, since more detail may follow; the next check only wants that field closed.
  EXPECT_THAT(rows, testing::StartsWith(
                        "\"B,2\",\"b, 1.jpg\",\"not_found\",\"the service has no product with "
                        "this SKU\"\n"
                        "\"C\"\"3\",\"c.jpg\",\"no_permission\",\"HTTP 403: Scripted answer.\"\n"
                        "\" D\n4\",\"d.jpg\",\"lookup_failed\",\"HTTP 500: The catalogue is "
                        "down.\"\n"
                        "\"E\xC3\xA9-5\",\"e.jpg\",\"upload_failed\",\"the service answered HTTP "
                        "500"))
      << rows;
  EXPECT_TRUE(rows.ends_with("\"\n")) << rows;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 5) << "4 rows, one over two lines";

  // Once the service is mended, a run on the report uploads exactly its rows.
  for (const char* sku : {"B,2", "C\"3", " D\n4"}) run.service().script_lookup(sku, {});
  // An empty script takes the scripted failure away, so product 104 accepts its image this time.
  run.service().script_upload("104", {});
  // The service keeps the requests of both runs, so the earlier uploads, failed tries included,
  // are counted in order to be skipped below.
  const auto uploaded_before = patched_paths(run).size();
  // The command line is spelled out because the input is now failed.csv. It runs in the same
  // folder, where the image names in the report still resolve.
  const auto retry = run_process({orvelle_binary(), "failed.csv", "--server", run.service().url(),
                                  "--token", SandboxRun::TOKEN, "--report", "again.csv"},
                                 "", run.dir().path());
  EXPECT_EQ(retry.status, 0) << retry.out;
  // Held in a variable because patched_paths returns a new vector at each call, and begin and end
  // must come from the same one.
  const auto paths = patched_paths(run);
  EXPECT_THAT(
      std::vector<std::string>(paths.begin() + static_cast<long>(uploaded_before), paths.end()),
      ElementsAre("/api/v2/products/101/", "/api/v2/products/102/", "/api/v2/products/103/",
                  "/api/v2/products/104/"));
  EXPECT_EQ(run.service().image("101")->file_name, "b, 1.jpg");
  // The log is named after the input, so this run gets its own and never meets products.csv.log.
  // Quote, line break and non-ASCII letter are written as JSON escapes.
  EXPECT_EQ(TempDir::read(run.dir() / "failed.csv.log"),
            "{\"posted_skus\": [\"B,2\", \"C\\\"3\", \" D\\n4\", \"E\\u00e9-5\"]}");
  // Nothing left to report: the file holds its header alone.
  EXPECT_EQ(report_rows(run.dir() / "again.csv"), "");
  EXPECT_THAT(retry.out, HasSubstr("\nThe report again.csv holds 0 rows.\n"));
}

// `cat failed.csv` must not let the service clear the screen or retitle
// the window: its words are escaped in the detail column as messages escape
// them, while the SKU and the image keep every byte, to read back as they
// are.
TEST(Report, TheDetailShowsControlCharactersEscapedAndTheValuesStayExact) {
  SandboxRun run;
  const std::string sku = "A\x1b[1m-1";
  const std::string image = "a\x07.jpg";
  run.service().add_product({sku, nlohmann::json(100)});
  run.dir().write(image, "image");
  run.dir().write("products.csv", "sku,image\n" + sku + "," + image + "\n");
  run.service().script_lookup(
      sku, answer(500, R"({"detail": "\u001b[2J\u001b]0;owned\u0007 down\u009b"})"));
  const auto result = run.run({"--report", "failed.csv"});
  EXPECT_EQ(result.status, 4) << result.out;
  EXPECT_EQ(report_rows(run.dir() / "failed.csv"),
            "\"" + sku + "\",\"" + image +
                "\",\"lookup_failed\",\"HTTP 500: \\x1b[2J\\x1b]0;owned\\x07 down\\u009b\"\n");
}

// An answer the run could not use has no status to tell; why it could not
// be used is the detail.
TEST(Report, ALookupWhoseAnswerCannotBeUsedTellsWhy) {
  SandboxRun run;
  // add_rows numbers the images from 0, so B-2, the second row, has 1.jpg.
  run.add_rows({"A-1", "B-2"});
  run.service().script_lookup("B-2", sandbox::Script().endless_body());
  const auto result = run.run({"--report", "failed.csv"});
  EXPECT_EQ(result.status, 4) << result.out;
  const std::string rows = report_rows(run.dir() / "failed.csv");
  EXPECT_THAT(rows, testing::StartsWith("\"B-2\",\"1.jpg\",\"lookup_failed\",\"the answer of the "
                                        "service at " +
                                        run.service().url()))
      << rows;
  // Only the fixed words around the reason are compared; the reason itself is left open.
  EXPECT_THAT(rows, HasSubstr(" could not be used: ")) << rows;
}

TEST(Report, RowsNeverTriedAfterAStopAreNotReached) {
  struct Case {
    const char* what;
    bool interrupt;
    int status;
    // Matched as the start of the detail field, so the reason after "could not be reached: " may
    // vary.
    std::string detail;
  };
  const Case cases[] = {
      {"interrupted", true, 1, "the run was interrupted"},
      {"service lost", false, 3, "the service could not be reached: "},
  };
  // Each case gets a sandbox of its own, or the second would find the first one's log and stop at
  // the question about it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxRun run;
    run.add_rows({"A-1", "B-2", "C-3"});
    ProcessResult result;
    // Both cases break off at the lookup of B-2, after A-1 is uploaded. B-2 therefore counts as
    // not reached, although its lookup had begun.
    if (c.interrupt) {
      result = run.run_interrupted_at_lookup("B-2", {"--report", "left.csv"});
    } else {
      run.service().script_lookup("B-2", dropped(100));
      result = run.run({"--report", "left.csv"});
    }
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    const std::string rows = report_rows(run.dir() / "left.csv");
    EXPECT_THAT(rows, testing::StartsWith("\"B-2\",\"1.jpg\",\"not_reached\",\"" + c.detail))
        << rows;
    EXPECT_THAT(rows, HasSubstr("\n\"C-3\",\"2.jpg\",\"not_reached\",\"" + c.detail)) << rows;
    EXPECT_THAT(result.out, HasSubstr("The report left.csv holds 2 rows.\n"));
    // The temporary file became the report; nothing else is left.
    EXPECT_EQ(files_in(run.dir()), (std::set<std::string>{"0.jpg", "1.jpg", "2.jpg", "left.csv",
                                                          "products.csv", "products.csv.log"}));
  }
}

// A report is written only at a new name in a folder that exists, or over
// a regular file that is none of the run's own: every other path is refused
// before the banner, as a usage error, and nothing is sent or written.
TEST(Report, APathThatMustNotBeWrittenIsAUsageError) {
  SandboxRun run;
  run.add_rows({"A-1"});
  const TempDir& dir = run.dir();
  dir.write("notes.txt", "the user's own notes");
  dir.write("token.txt", std::string(SandboxRun::TOKEN) + "\n");
  dir.write("ca.pem", "certificates");
  dir.write("other.log", R"({"posted_skus": ["X-1"]})");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink("notes.txt", dir / "link.csv");
  std::filesystem::create_symlink("/dev/null", dir / "null-link");
  std::filesystem::create_hard_link(dir / "products.csv", dir / "hard.csv");
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "sock.csv").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A device node of the test's own, where the test may make one.
  const bool device_made =
      ::mknod((dir / "device.csv").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  // Another run's log, which that run holds under its lock.
  const int held_fd = ::open((dir / "other.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);

  struct Case {
    std::string report;
    std::string reason;
    std::vector<std::string> options = {};
    std::string redirect = {};
  };
  std::vector<Case> cases = {
      {"", "The path is empty"},
      {"sub", "It is a folder"},
      {"new/", "It names a folder"},
      {"no/such/folder.csv", "Its folder does not exist"},
      {"notes.txt/report.csv", "Its folder does not exist"},
      {"link.csv", "It is a symbolic link"},
      {"null-link", "It is a symbolic link"},
      {"pipe.csv", "It is a named pipe"},
      {"sock.csv", "It is a socket"},
      {"products.csv", "It is the input file"},
      {"./hard.csv", "It is the input file"},
      {"products.csv", "It is the input file", {"--dry-run"}},
      {"products.csv.log", "It is the logfile"},
      {"./products.csv.log", "It is the logfile"},
      {"sub/../own.log", "It is the logfile", {"--logfile", "own.log"}},
      {"other.log", "Another run is using it"},
      {"token.txt", "It is the token file", {"--token-file", "token.txt"}},
      {"ca.pem", "It is the --cacert file", {"--cacert", "ca.pem"}},
      {"run.txt", "It is the file standard output goes to", {}, ">> run.txt 2>&1"},
      {"run.err", "It is the file standard error goes to", {}, "2> run.err"},
  };
  if (device_made) cases.push_back({"device.csv", "It is a device"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report + " " + c.redirect);
    std::vector<std::string> args{orvelle_binary(), "products.csv", "--server",
                                  run.service().url()};
    if (c.options.empty() || c.options[0] != "--token-file") {
      args.insert(args.end(), {"--token", SandboxRun::TOKEN});
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--report", c.report});
    ProcessResult result;
    if (c.redirect.empty()) {
      result = run_process(args, "", dir.path());
    } else {
      std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$0\" \"$@\" " + c.redirect};
      shell.insert(shell.end(), args.begin(), args.end());
      result = run_process(shell, "", dir.path());
      result.err += TempDir::read(dir / c.report);
    }
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(result.out, "") << "refused before the banner";
    const std::string shown = c.report.empty() ? "" : c.report + ": ";
    EXPECT_THAT(result.err, HasSubstr("\n\nError: --report: " + shown + c.reason + "\n"));
  }
  EXPECT_THAT(run.service().requests(), IsEmpty());
  EXPECT_EQ(TempDir::read(dir / "notes.txt"), "the user's own notes");
  EXPECT_EQ(TempDir::read(dir / "other.log"), R"({"posted_skus": ["X-1"]})");
  EXPECT_EQ(TempDir::read(dir / "token.txt"), std::string(SandboxRun::TOKEN) + "\n");
  EXPECT_EQ(TempDir::read(dir / "products.csv"), "sku,image\nA-1,0.jpg\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "null-link"));
  EXPECT_FALSE(std::filesystem::exists(dir / "products.csv.log"));
  ::close(held_fd);
  ::close(socket_fd);
}

// The path is held to the rule again when the report is written, since a
// run can take hours: what came to stand at the path meanwhile is left as
// it is.
TEST(Report, WhatCameToItsPathDuringTheRunIsLeftAsItIs) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  run.dir().write("notes.txt", "the user's own notes");
  run.dir().write("failed.csv", "the old report\n");
  run.service().script_lookup("B-2", delayed(2s));
  ChildProcess child(run.command({"--report", "failed.csv"}), "", run.dir().path());
  ASSERT_TRUE(eventually([&] { return run.lookup_count() == 2; }, 20s));
  std::filesystem::remove(run.dir() / "failed.csv");
  std::filesystem::create_symlink("notes.txt", run.dir() / "failed.csv");
  const auto result = child.wait(30s);
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_THAT(result.out,
              HasSubstr("Could not write the report failed.csv: It is a symbolic link\n"));
  EXPECT_EQ(TempDir::read(run.dir() / "notes.txt"), "the user's own notes");
  EXPECT_TRUE(std::filesystem::is_symlink(run.dir() / "failed.csv"));
  EXPECT_EQ(run.logged_skus(), run.skus()) << "the uploads are recorded all the same";
}

// A run killed at any moment leaves no temporary file of its report.
TEST(Report, AKilledRunLeavesNoTemporaryFile) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  run.dir().write("failed.csv", "the old report\n");
  run.service().script_lookup("B-2", delayed(5s));
  ChildProcess child(run.command({"--report", "failed.csv"}), "", run.dir().path());
  ASSERT_TRUE(eventually([&] { return run.lookup_count() == 2; }, 20s));
  child.send_signal(SIGKILL);
  EXPECT_EQ(child.wait(30s).status, 128 + SIGKILL);
  EXPECT_EQ(files_in(run.dir()), (std::set<std::string>{"0.jpg", "1.jpg", "failed.csv",
                                                        "products.csv", "products.csv.log"}));
  EXPECT_EQ(TempDir::read(run.dir() / "failed.csv"), "the old report\n");
}

}  // namespace
}  // namespace orvelle::test_support
