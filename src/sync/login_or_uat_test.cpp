/*
 * Runs the sign-in against a sandbox service started anew for each case, and checks what the user
 * sees, what the service received and how long the password is kept. The first test calls the
 * sign-in step alone; the second goes through validate and process, with an input that has only a
 * header, so that no row adds requests or failures. Standard output is captured around the
 * processor's whole life, then searched.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "console/run_end.h"
#include "sandbox/sandbox_server.h"
#include "support/temp_dir.h"
#include "sync/image_processor.h"

namespace orvelle::sync {
namespace {

constexpr const char* TOKEN = "abcdefghijKLMNOPQRST";
constexpr const char* USER = "ann@example.com";
constexpr const char* PASSWORD = "correct horse";

struct SignInCase {
  const char* name;
  std::optional<std::string> token;
  std::optional<std::string> password;
  bool stop_the_service;
  std::optional<int> exit_status;  // none: signed in
  std::string trace;               // the sign-in trace
  std::string report;              // part of the error line
  // Empty when no request can arrive.
  std::string path;                // the request that signed in
};

TEST(LoginOrUat, SignsInOnceAndEndsARefusedRunWithStatus3) {
  const SignInCase cases[] = {
      {"token wins", TOKEN, PASSWORD, false, std::nullopt, "Logging in with token abcdef...", "",
       "/api/v2/auth/me/"},
      {"empty token", "", PASSWORD, false, std::nullopt,
       "Logging in with credentials ann@example.com", "", "/api/v2/auth/login/"},
      {"token refused", "zyxwvutsrqPONMLKJIHG", PASSWORD, false, 3,
       "Logging in with token zyxwvu...", ": the service refused the token (HTTP 401)",
       "/api/v2/auth/me/"},
      {"password refused", std::nullopt, "wrong horse", false, 3,
       "Logging in with credentials ann@example.com",
       ": the service refused the sign-in of ann@example.com (HTTP 400)", "/api/v2/auth/login/"},
      {"service gone", std::nullopt, PASSWORD, true, 3,
       "Logging in with credentials ann@example.com", "could not be reached (2 tries)", ""},
  };
  for (const SignInCase& c : cases) {
    SCOPED_TRACE(c.name);
    orvelle::test_support::TempDir dir;
    input::InputFile csv(dir.write("in.csv", "sku,image\n").string());
    sandbox::SandboxServer service;
    service.add_user(USER, PASSWORD);
    service.add_token(TOKEN);
    service.start();
    // Stopped only after its start, so the client gets the address of a service that was there and
    // is now gone.
    if (c.stop_the_service) service.stop();
    service::ClientSettings settings;
    // One wait means one retry, hence the "2 tries" expected of the stopped service.
    settings.retry_waits = {std::chrono::milliseconds(1)};

    ::testing::internal::CaptureStdout();
    // Stays empty when the sign-in returns normally, which is what the cases without an exit
    // status expect.
    std::optional<int> status;
    {
      // The password stands before the user here, while _login_or_uat takes the user first; both
      // are strings, so a swap would still compile.
      ImageProcessor processor(csv, std::nullopt, service.url(), c.password, USER, c.token, true,
                               "", settings);
      try {
        processor._login_or_uat(c.token, USER, c.password);
      } catch (const console::RunEnd& end) {
        status = end.status;
      }
    }
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, c.exit_status);
    // The space before and the line end after pin the message to the end of a trace line, behind
    // its time of day.
    EXPECT_NE(out.find(" " + c.trace + "\n"), std::string::npos) << out;
    if (c.exit_status) {
      // The leading line break shows that the error begins a line of its own.
      EXPECT_NE(out.find("\nCould not sign in to " + service.url()), std::string::npos) << out;
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
    }
    // All the secrets are looked for in each case, so a token case that printed the unused
    // password would fail too.
    for (const char* secret : {PASSWORD, "wrong horse", TOKEN, "zyxwvutsrqPONMLKJIHG"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
    const auto requests = service.requests();
    if (c.path.empty()) {
      EXPECT_TRUE(requests.empty());
    } else {
      // Exactly one request: a refused token is neither sent again nor followed by a try with the
      // password. ASSERT stops here on another count, before requests[0] is read.
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].path, c.path);
    }
  }
}

// Refused, the run has no use for the password and keeps it no longer;
// signed in with it, the run keeps it for a new sign-in until it ends.
TEST(Process, KeepsThePasswordOnlyWhileASignInMayNeedIt) {
  for (const char* password : {PASSWORD, "wrong horse"}) {
    SCOPED_TRACE(password);
    orvelle::test_support::TempDir dir;
    input::InputFile csv(dir.write("in.csv", "sku,image\n").string());
    sandbox::SandboxServer service;
    service.add_user(USER, PASSWORD);
    service.start();

    ::testing::internal::CaptureStdout();
    std::optional<int> status;
    {
      ImageProcessor processor(csv, std::nullopt, service.url(), std::string(password), USER,
                               std::nullopt, false, "");
      EXPECT_TRUE(processor.keeps_password());
      try {
        // process needs the reader that validate sets up.
        processor.validate();
        processor.process();
      } catch (const console::RunEnd& end) {
        status = end.status;
      }
      // Asked while the processor still lives, since its destructor wipes the password in either
      // case.
      EXPECT_EQ(processor.keeps_password(), password == std::string_view(PASSWORD));
    }
    ::testing::internal::GetCapturedStdout();
    // Compares pointers: the loop's first value is PASSWORD itself, so only that pass expects no
    // exit status.
    EXPECT_EQ(status, password == PASSWORD ? std::nullopt : std::optional<int>(3));
  }
}

}  // namespace
}  // namespace orvelle::sync
