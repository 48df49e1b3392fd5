#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "console/run_end.h"
#include "input/input_file.h"
#include "support/process.h"
#include "support/sandbox_run.h"
#include "sync/image_processor.h"

// Runs that meet a misbehaving service. Whatever the fault, nothing is
// lost: the log lists exactly the uploads that the service acknowledged,
// and a run resumed with "r" completes the rest.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::vector<std::string> SKUS = {"A-1", "B-2", "C-3"};
// The image of B-2 and its product.
constexpr const char* IMAGE = "1.jpg";
constexpr const char* PRODUCT = "101";

void expect_log_lists_what_was_acknowledged(const SandboxRun& run,
                                            const std::vector<std::string>& expected) {
  const auto logged = run.logged_skus();
  ASSERT_TRUE(logged.has_value()) << run.log_text();
  EXPECT_EQ(*logged, run.acknowledged_skus());
  EXPECT_EQ(*logged, expected);
}

void expect_resume_completes(SandboxRun& run) {
  const auto resumed = run.run({}, "r\n");
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_THAT(resumed.out, HasSubstr("Continue uploading using the logfile"));
  EXPECT_EQ(run.logged_skus(), SKUS);
  for (const auto& sku : SKUS) {
    EXPECT_THAT(run.acknowledged_skus(), ::testing::Contains(sku));
  }
}

// The run made in-process, for settings that the command line cannot
// give: its exit status (0 when it went to its end) and standard output.
std::pair<int, std::string> run_in_process(SandboxRun& run, service::ClientSettings settings,
                                           sync::RunChoices choices = {}) {
  const std::string folder = run.dir().path().string() + "/";
  input::InputFile csv(folder + "products.csv");
  sync::ImageProcessor processor(csv, std::nullopt, run.service().url(), std::nullopt, std::nullopt,
                                 SandboxRun::TOKEN, false, folder, std::move(settings),
                                 std::move(choices));
  ::testing::internal::CaptureStdout();
  int status = 0;
  try {
    processor.validate();
    processor.process();
  } catch (const console::RunEnd& end) {
    status = end.status;
  }
  return {status, ::testing::internal::GetCapturedStdout()};
}

// The message with which a run stops when the service is gone.
void expect_stopped_for_the_service(const ProcessResult& result) {
  EXPECT_EQ(result.status, 3) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Could not reach the service: "));
  EXPECT_THAT(result.out, HasSubstr("Every upload so far is recorded in products.csv.log; run "
                                    "again and answer \"r\" to resume.\n"));
  EXPECT_EQ(result.err, "");
}

TEST(Faults, ServiceStoppedInTheMiddleOfAnUpload) {
  struct Case {
    const char* what;
    bool back_at_once;  // on the same address, before the first retry
  };
  // Large enough that the upload is still on its way when the service goes,
  // and no two places alike, so that a resent part out of place shows.
  std::string image;
  for (int i = 0; i < (3 << 20); ++i) image.push_back(static_cast<char>(i * 131 % 251));
  constexpr std::size_t PART = 64 * 1024;

  for (const Case c : {Case{"gone", false}, Case{"back at once", true}}) {
    SCOPED_TRACE(c.what);
    SandboxRun run;
    run.add_rows(SKUS);
    run.dir().write(IMAGE, image);
    run.service().script_upload(PRODUCT, sandbox::Script().hold_body_after(PART));

    ChildProcess child(run.command(), "", run.dir().path());
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& request : run.service().requests()) {
            if (request.method == "PATCH" && request.target == "/api/v2/products/101/" &&
                request.body_size >= PART) {
              return true;
            }
          }
          return false;
        },
        20s));
    const int port = run.service().port();
    run.service().stop();
    run.service().script_upload(PRODUCT, {});
    if (c.back_at_once) {
      // The retry sends the whole file again, from its first byte.
      run.service().start(port);
      const auto result = child.wait();
      EXPECT_EQ(result.status, 0) << result.out;
      expect_log_lists_what_was_acknowledged(run, SKUS);
    } else {
      const auto stopped = child.wait();
      expect_stopped_for_the_service(stopped);
      EXPECT_THAT(stopped.out, HasSubstr("could not be reached (4 tries)"));
      expect_log_lists_what_was_acknowledged(run, {"A-1"});
      // The service comes back, on another address.
      run.service().start();
      expect_resume_completes(run);
    }
    const auto stored = run.service().image(PRODUCT);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->bytes == image);
  }
}

TEST(Faults, AnswerCutAfterItsHeadersIsAskedAgain) {
  struct Case {
    const char* what;
    bool upload;
  };
  for (const Case c : {Case{"lookup", false}, Case{"upload", true}}) {
    SCOPED_TRACE(c.what);
    SandboxRun run;
    run.add_rows(SKUS);
    const auto cut_once = sandbox::Script().cut_after_headers_first(1);
    if (c.upload) {
      run.service().script_upload(PRODUCT, cut_once);
    } else {
      run.service().script_lookup("B-2", cut_once);
    }

    const auto result = run.run();
    EXPECT_EQ(result.status, 0) << result.out;
    expect_log_lists_what_was_acknowledged(run, SKUS);
    // The upload's first answer was cut after it was stored: it was sent
    // again, and only the second, whole answer counts.
    const std::vector<std::string> sent =
        c.upload ? std::vector<std::string>{"A-1", "B-2", "B-2", "C-3"} : SKUS;
    EXPECT_EQ(run.uploaded_skus(), sent);
    int lookups = 0;
    for (const auto& request : run.service().requests()) {
      lookups += request.query_value("sku__exact") == "B-2" ? 1 : 0;
    }
    EXPECT_EQ(lookups, c.upload ? 1 : 2);
  }
}

TEST(Faults, UploadWhoseAnswersAreAlwaysCutIsNotRecorded) {
  SandboxRun run;
  run.add_rows(SKUS);
  run.service().script_upload(PRODUCT, sandbox::Script().cut_after_headers_first(4));

  const auto result = run.run();
  expect_stopped_for_the_service(result);
  // The service stored the image each time, yet never said so whole.
  ASSERT_TRUE(run.service().image(PRODUCT).has_value());
  expect_log_lists_what_was_acknowledged(run, {"A-1"});
  expect_resume_completes(run);
}

TEST(Faults, BurstOf429IsWaitedOutAsRetryAfterSays) {
  SandboxRun run;
  run.add_rows(SKUS);
  run.service().script_lookup("B-2", sandbox::Script().fail_first(3, 429, 1));

  const auto result = run.run({"--verbose"});
  EXPECT_EQ(result.status, 0) << result.out;
  for (const char* retry : {"1 of 3", "2 of 3", "3 of 3"}) {
    EXPECT_THAT(result.out,
                HasSubstr(std::string(" Retrying GET /api/v2/products/ in 1 s (retry ") + retry +
                          "): the service answered HTTP 429\n"));
  }
  EXPECT_THAT(result.out, HasSubstr("3 Images where uploaded on the system.\n"));
  expect_log_lists_what_was_acknowledged(run, SKUS);
}

TEST(Faults, BurstOf429LongerThanTheRetriesFailsOnlyThatUpload) {
  SandboxRun run;
  run.add_rows(SKUS);
  run.service().script_upload(PRODUCT, sandbox::Script().fail_first(4, 429, 1));

  const auto result = run.run();
  EXPECT_EQ(result.status, 4) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Could not upload image 1.jpg for SKU B-2: the service "
                                    "answered HTTP 429 to the upload to /api/v2/products/101/\n"));
  EXPECT_THAT(result.out, HasSubstr("1 Images could not be uploaded.\n"));
  expect_log_lists_what_was_acknowledged(run, {"A-1", "C-3"});

  const auto resumed = run.run({}, "r\n");
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(run.logged_skus(), (std::vector<std::string>{"A-1", "C-3", "B-2"}));
}

// The stall timeout cannot be shortened from the command line, so this run
// is made in-process with a short one.
TEST(Faults, LookupThatStallsPastTheStallTimeoutStopsTheRun) {
  SandboxRun run;
  run.add_rows(SKUS);
  run.service().script_lookup("B-2", delayed(10s));

  service::ClientSettings settings;
  // Generous, so that only the scripted lookup stalls on a loaded machine.
  settings.stall_timeout = 1s;
  settings.retry_waits = {1ms, 1ms, 1ms};
  const std::string folder = run.dir().path().string() + "/";
  const auto [status, out] = run_in_process(run, settings);

  EXPECT_EQ(status, 3) << out;
  EXPECT_THAT(out, HasSubstr("Could not reach the service: the service at " + run.service().url() +
                             " could not be reached (4 tries): the transfer stalled: nothing "
                             "moved for 1 s. Every upload so far is recorded in " +
                             folder + "products.csv.log"));
  EXPECT_EQ(run.service().requests().back().query_value("sku__exact"), "B-2");
  expect_log_lists_what_was_acknowledged(run, {"A-1"});

  run.service().script_lookup("B-2", {});
  expect_resume_completes(run);
}

// With rows in flight, uploads acknowledged in the same poll as the error
// that ends the run are recorded first, whatever their order in it. The
// client is held up once, when every request has reached the service,
// until the service has answered them all, so that one poll finds them
// together: the lookup's connection cut (no retries: the service is lost)
// and three uploads acknowledged. The lookup's connection is cut after the
// answer's headers: a connection cut before any byte of an answer is one
// that libcurl itself sends the request again on when it was kept alive
// from an earlier request, which depends on which connection it got.
TEST(Faults, UploadsAcknowledgedWithTheErrorThatEndsTheRunAreRecorded) {
  SandboxRun run;
  run.add_rows({"U-0", "U-1", "U-2", "U-3"});
  sandbox::Script cut = sandbox::Script().cut_after_headers_first(1);
  cut.delay_each(300ms);
  // The last row's, so that no upload waits for it.
  run.service().script_lookup("U-3", cut);
  for (const char* id : {"100", "101", "102"}) run.service().script_upload(id, delayed(300ms));

  const auto all_there = [&](bool answered) {
    std::size_t seen = 0;
    for (const auto& request : run.service().requests()) {
      const bool counts = request.method == "PATCH" || request.query_value("sku__exact") == "U-3";
      if (counts && (!answered || request.answered)) ++seen;
    }
    return seen == 4;
  };
  bool held = false;
  service::ClientSettings settings;
  settings.retry_waits = {};
  settings.cancel_requested = [&] {
    if (!held && all_there(false)) {
      held = true;
      EXPECT_TRUE(eventually([&] { return all_there(true); }, 30s));
    }
    return false;
  };
  sync::RunChoices choices;
  choices.jobs = 4;
  const auto [status, out] = run_in_process(run, settings, choices);

  EXPECT_TRUE(held);
  EXPECT_EQ(status, 3) << out;
  EXPECT_THAT(out, HasSubstr("Could not reach the service: the service at " + run.service().url() +
                             " could not be reached (1 try): "));
  const auto logged = run.logged_skus();
  ASSERT_TRUE(logged.has_value()) << run.log_text();
  EXPECT_EQ(std::set<std::string>(logged->begin(), logged->end()),
            (std::set<std::string>{"U-0", "U-1", "U-2"}));
  const auto acknowledged = run.acknowledged_skus();
  EXPECT_EQ(std::set<std::string>(acknowledged.begin(), acknowledged.end()),
            std::set<std::string>(logged->begin(), logged->end()));
}

}  // namespace
}  // namespace orvelle::test_support
