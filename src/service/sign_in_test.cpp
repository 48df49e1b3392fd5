#include <gtest/gtest.h>

#include "support/service_test_fixture.h"

namespace orvelle::service {
namespace {

using namespace test_support;

constexpr const char* LOOKUP = "/api/v2/products/";

TEST_F(ServiceTest, LoginSendsTheCredentialsAndThenActsWithTheUsersToken) {
  auto kv = client();
  kv->login(USER, PASSWORD);
  EXPECT_EQ(get(*kv, LOOKUP, {{"sku__exact", "A-1"}}).status, 200);

  const auto requests = sandbox.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v2/auth/login/");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "");
  EXPECT_EQ(requests[1].header("Authorization"), std::string("Token ") + USER_TOKEN);
}

TEST_F(ServiceTest, UatLoginChecksTheTokenOnceAndThenActsWithIt) {
  auto kv = client();
  kv->uat_login(UAT_TOKEN);
  EXPECT_EQ(get(*kv, LOOKUP, {{"sku__exact", "A-1"}}).status, 200);

  const auto requests = sandbox.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/v2/auth/me/");
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), std::string("Token ") + UAT_TOKEN);
  }
}

// One sign-in that must fail. with_token chooses uat_login over login, secret is the token or
// password handed to it, and a status of 0 stands for a failure without an HTTP answer.
struct Refusal {
  const char* name;
  const char* scripted_path;  // nullptr: the sandbox answers for itself
  sandbox::Script script;
  bool with_token;
  const char* secret;
  Failure failure;
  long status;
};

TEST(SignIn, RefusalsAndFailuresSayWhatFailedButNeverTheSecret) {
  const char* login_path = "/api/v2/auth/login/";
  const char* check_path = "/api/v2/auth/me/";
  const Refusal cases[] = {
      {"wrong password", nullptr, sandbox::Script(), false, "not-the-password", Failure::refused,
       400},
      {"no token in the answer", login_path, sandbox::Script().answer_with(200, R"({"token": ""})"),
       false, PASSWORD, Failure::refused, 200},
      {"answer not JSON", login_path, sandbox::Script().answer_with(200, "<html>"), false, PASSWORD,
       Failure::refused, 200},
      {"login busy to the end", login_path, sandbox::Script().fail_first(9), false, PASSWORD,
       Failure::refused, 503},
      {"unknown token", nullptr, sandbox::Script(), true, "unknown-token-1234567", Failure::refused,
       401},
      {"token forbidden", check_path, sandbox::Script().answer_with(403), true, UAT_TOKEN,
       Failure::refused, 403},
      {"token check broken", check_path, sandbox::Script().answer_with(500), true, UAT_TOKEN,
       Failure::status, 500},
      {"login dropped", login_path, sandbox::Script().drop_first(9), false, PASSWORD,
       Failure::unreachable, 0},
      {"token check dropped", check_path, sandbox::Script().drop_first(9), true, UAT_TOKEN,
       Failure::unreachable, 0},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::SandboxServer sandbox;
    fill_sandbox(sandbox);
    if (c.scripted_path != nullptr) sandbox.script_path(c.scripted_path, c.script);
    sandbox.start();
    std::vector<std::string> traces;
    ClientSettings settings;
    settings.retry_waits = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    settings.trace = [&](std::string_view line) { traces.emplace_back(line); };
    auto kv = make_kv_server(sandbox.url(), settings);

    try {
      if (c.with_token) {
        kv->uat_login(c.secret);
      } else {
        kv->login(USER, c.secret);
      }
      ADD_FAILURE() << "signed in";
    } catch (const ServiceError& error) {
      EXPECT_EQ(error.failure(), c.failure);
      EXPECT_EQ(error.status(), c.status);
      if (c.status != 0) {
        EXPECT_NE(std::string(error.what()).find(std::to_string(c.status)), std::string::npos)
            << error.what();
      }
      EXPECT_EQ(std::string(error.what()).find(c.secret), std::string::npos) << error.what();
    }
    for (const auto& line : traces) EXPECT_EQ(line.find(c.secret), std::string::npos) << line;

    // A refused sign-in leaves nothing behind for later requests to send.
    if (c.failure != Failure::unreachable) {
      EXPECT_EQ(get(*kv, "/api/v2/products/", {}).status, 403);
      EXPECT_EQ(sandbox.requests().back().header("Authorization"), "");
    }
  }
}

TEST(SignIn, TokenThatWouldBreakTheHeaderIsRefusedBeforeSending) {
  sandbox::SandboxServer sandbox;
  sandbox.start();
  auto kv = make_kv_server(sandbox.url());
  try {
    // The line break would end the Authorization header early and turn the rest of the token into
    // a header of its own.
    kv->uat_login("abc\r\nX-Injected: 1");
    ADD_FAILURE() << "signed in";
  } catch (const ServiceError& error) {
    EXPECT_EQ(error.failure(), Failure::refused);
    EXPECT_EQ(std::string(error.what()).find("Injected"), std::string::npos);
  }
  // Not even the token check went out, so the refusal came from the client itself.
  EXPECT_TRUE(sandbox.requests().empty());
}

}  // namespace
}  // namespace orvelle::service
