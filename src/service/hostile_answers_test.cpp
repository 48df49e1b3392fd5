#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "service/api_paths.h"
#include "service/transfer_rules.h"
#include "support/service_test_fixture.h"
#include "support/temp_dir.h"

// Answers that no real service should give, which must cost neither
// unbounded memory nor unbounded time, and must not pass for a lost
// network.
namespace orvelle::service {
namespace {

using namespace test_support;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The failure of call, or nothing when it returned.
template <typename Call>
std::optional<ServiceError> failure_of(Call call) {
  // Only ServiceError is caught; any other exception leaves the helper and fails the test.
  try {
    call();
  } catch (const ServiceError& error) {
    return error;
  }
  return std::nullopt;
}

TEST_F(ServiceTest, AnAnswerPastItsCapCannotBeUsedAndIsNotAskedForAgain) {
  TempDir dir;
  const std::string image_path = dir.write("a.jpg", "jpeg bytes").string();
  struct Case {
    const char* what;
    std::string path;  // where the script applies
    sandbox::Script script;
    bool fails;
    Failure failure;
  };
  const Case cases[] = {
      {"lookup at its cap", std::string(PRODUCTS_PATH),
       sandbox::Script().pad_body_to(LOOKUP_BODY_CAP), false, Failure::unusable},
      {"lookup past its cap", std::string(PRODUCTS_PATH),
       sandbox::Script().pad_body_to(LOOKUP_BODY_CAP + 1), true, Failure::unusable},
      {"endless lookup", std::string(PRODUCTS_PATH), sandbox::Script().endless_body(), true,
       Failure::unusable},
      {"lookup with a header past libcurl's limit", std::string(PRODUCTS_PATH),
       sandbox::Script().huge_header(300 * 1024), true, Failure::unusable},
      {"lookup with header lines within their cap", std::string(PRODUCTS_PATH),
       sandbox::Script().header_lines(HEADERS_CAP - 16 * 1024), false, Failure::unusable},
      {"lookup with header lines past libcurl's limit", std::string(PRODUCTS_PATH),
       sandbox::Script().header_lines(400 * 1024), true, Failure::unusable},
      {"lookup answered with interim answers without end", std::string(PRODUCTS_PATH),
       sandbox::Script().endless_interim_answers(), true, Failure::unusable},
      {"upload answer with header lines past libcurl's limit", "/api/v2/products/17/",
       sandbox::Script().header_lines(400 * 1024), true, Failure::unusable},
      {"upload answered with interim answers without end", "/api/v2/products/17/",
       sandbox::Script().endless_interim_answers(), true, Failure::unusable},
      {"sign-in answered with interim answers without end", std::string(LOGIN_PATH),
       sandbox::Script().endless_interim_answers(), true, Failure::refused},
      {"upload answer at its cap", "/api/v2/products/17/",
       sandbox::Script().pad_body_to(UPLOAD_BODY_CAP), false, Failure::unusable},
      {"upload answer past its cap", "/api/v2/products/17/",
       sandbox::Script().pad_body_to(UPLOAD_BODY_CAP + 1), true, Failure::unusable},
      {"endless upload answer", "/api/v2/products/17/", sandbox::Script().endless_body(), true,
       Failure::unusable},
      {"sign-in answer at its cap", std::string(LOGIN_PATH),
       sandbox::Script().pad_body_to(SIGN_IN_BODY_CAP), false, Failure::refused},
      {"sign-in answer past its cap", std::string(LOGIN_PATH),
       sandbox::Script().pad_body_to(SIGN_IN_BODY_CAP + 1), true, Failure::refused},
      {"endless sign-in answer", std::string(LOGIN_PATH), sandbox::Script().endless_body(), true,
       Failure::refused},
      {"endless token check", std::string(TOKEN_CHECK_PATH), sandbox::Script().endless_body(), true,
       Failure::refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox.script_path(c.path, c.script);
    auto kv = client();
    const auto before = requests_to(sandbox, c.path);
    const auto start = steady_clock::now();
    std::optional<ServiceError> failure;
    if (c.path == LOGIN_PATH) {
      failure = failure_of([&] { kv->login(USER, PASSWORD); });
    } else if (c.path == TOKEN_CHECK_PATH) {
      failure = failure_of([&] { kv->uat_login(UAT_TOKEN); });
    } else {
      kv->uat_login(UAT_TOKEN);
      if (c.path == std::string(PRODUCTS_PATH)) {
        failure = failure_of([&] { EXPECT_EQ(get(*kv, PRODUCTS_PATH, a1()).status, 200); });
      } else {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(image_path.c_str(), "rb"),
                                                             std::fclose);
        failure = failure_of([&] {
          patch_multipart(*kv, c.path, {{"image", "a.jpg", file.get()}});
        });
      }
    }
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    EXPECT_EQ(failure.has_value(), c.fails);
    if (failure) {
      EXPECT_EQ(failure->failure(), c.failure) << failure->what();
      const std::string what = failure->what();
      EXPECT_NE(what.find("could not be used"), std::string::npos) << what;
      EXPECT_EQ(what.find("could not be reached"), std::string::npos) << what;
      // The same answer would come again: no retry.
      EXPECT_EQ(requests_to(sandbox, c.path) - before, 1u);
      EXPECT_TRUE(traces.empty()) << traces.front();
    }
    sandbox.script_path(c.path, {});
    traces.clear();
  }
}

TEST_F(ServiceTest, ARequestThatTricklesPastItsDeadlineTimesOut) {
  // A byte every 50 ms never stalls, yet would take seconds.
  sandbox.script_lookup("A-1", sandbox::Script().trickle(200, milliseconds(50)));
  ClientSettings settings = fast_settings();
  settings.request_deadline = milliseconds(300);
  const auto kv = signed_in_client(settings);
  const auto start = steady_clock::now();
  const auto failure = failure_of([&] { get(*kv, PRODUCTS_PATH, a1()); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), Failure::unreachable);
  EXPECT_NE(std::string(failure->what()).find("(4 tries): the request did not end within 0.3 s"),
            std::string::npos)
      << failure->what();
  EXPECT_LT(steady_clock::now() - start, seconds(8));
  // Retried as a timeout is.
  EXPECT_EQ(requests_to(sandbox, PRODUCTS_PATH), 4u);
  EXPECT_EQ(traces.size(), 3u);
}

TEST_F(ServiceTest, AnUploadHasTheTimeItsImageTakesOnTopOfTheDeadline) {
  TempDir dir;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(dir.write("a.jpg", std::string(100, 'j')).c_str(), "rb"), std::fclose);
  // No time at all for a request, but a second for each byte of an image.
  ClientSettings settings = fast_settings();
  settings.request_deadline = milliseconds(0);
  settings.upload_bytes_per_second = 1;
  settings.retry_waits = {};
  // Not signed in, since that takes a request: the service's answer, 403,
  // shows that the upload had its time.
  const auto kv = client(settings);

  const auto refused = failure_of([&] {
    patch_multipart(*kv, "/api/v2/products/17/", {{"image", "a.jpg", file.get()}});
  });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->failure(), Failure::status) << refused->what();
  EXPECT_EQ(refused->status(), 403);
  const auto failure = failure_of([&] { get(*kv, PRODUCTS_PATH, a1()); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), Failure::unreachable);
  EXPECT_NE(std::string(failure->what()).find("the request did not end within 0 s"),
            std::string::npos)
      << failure->what();
}

TEST_F(ServiceTest, RetryAfterOfAnyTextGivesAWaitWithinItsCap) {
  ClientSettings settings = fast_settings();
  settings.retry_waits = {milliseconds(7)};
  settings.max_retry_after = milliseconds(50);
  const std::pair<const char*, const char*> cases[] = {
      {"9223372036854775807", " in 0.05 s "},
      {"18446744073709551616", " in 0.05 s "},
      {"1.5", " in 0.05 s "},
      {"-1", " in 0.007 s "},
      {"-9223372036854775808", " in 0.007 s "},
      {"soon", " in 0.007 s "},
      {"0", " in 0.007 s "},
  };
  for (const auto& [value, wait] : cases) {
    SCOPED_TRACE(value);
    sandbox.script_lookup("A-1", sandbox::Script().fail_first(1, 429).retry_after_as(value));
    const auto kv = signed_in_client(settings);
    traces.clear();
    EXPECT_EQ(get(*kv, PRODUCTS_PATH, a1()).status, 200);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find(wait), std::string::npos) << traces[0];
  }
}

TEST_F(ServiceTest, APlainHttpServerNamedWithoutItsSchemeGetsAHint) {
  const std::string address = sandbox.url().substr(std::string("http://").size());
  struct Case {
    std::string server;
    bool hint;
  };
  for (const Case& c : {Case{address, true}, Case{"https://" + address, false},
                        Case{"HTTPS://" + address, false}}) {
    SCOPED_TRACE(c.server);
    auto kv = make_kv_server(c.server, fast_settings());
    const auto failure = failure_of([&] { kv->uat_login(UAT_TOKEN); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->failure(), Failure::unreachable);
    const std::string hint =
        " (if the server speaks plain HTTP, give it as --server http://" + address + ")";
    EXPECT_EQ(std::string(failure->what()).ends_with(hint), c.hint) << failure->what();
  }
  // Named in capitals, the scheme still counts.
  auto kv = make_kv_server("HTTP://" + address, fast_settings());
  kv->uat_login(UAT_TOKEN);
  EXPECT_EQ(get(*kv, PRODUCTS_PATH, a1()).status, 200);
}

}  // namespace
}  // namespace orvelle::service
