#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "support/service_test_fixture.h"
#include "support/temp_dir.h"

namespace orvelle::service {
namespace {

using namespace test_support;

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* LOOKUP = "/api/v2/products/";

TEST_F(ServiceTest, TransientAnswersAreRetriedUntilTheRealOne) {
  const std::pair<int, std::optional<int>> failures[] = {
      {503, std::nullopt}, {429, 1}, {502, std::nullopt}, {504, std::nullopt}};
  for (const auto& [status, retry_after] : failures) {
    SCOPED_TRACE(status);
    sandbox.script_lookup("A-1", sandbox::Script().fail_first(3, status, retry_after));
    auto kv = signed_in_client();
    traces.clear();
    const auto before = requests_for(sandbox, "GET");
    EXPECT_EQ(get(*kv, LOOKUP, a1()).status, 200);
    EXPECT_EQ(requests_for(sandbox, "GET") - before, 4u);
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0],
              "Retrying GET /api/v2/products/ in 0.001 s (retry 1 of 3): the service "
              "answered HTTP " +
                  std::to_string(status));
  }
}

TEST_F(ServiceTest, AfterTheLastRetryTheAnswerIsTheAnswer) {
  sandbox.script_lookup("A-1", sandbox::Script().fail_first(9));
  sandbox.script_upload("17", sandbox::Script().fail_first(9, 504));
  orvelle::test_support::TempDir dir;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(dir.write("a.jpg", "x").c_str(), "rb"), std::fclose);
  auto kv = signed_in_client();

  EXPECT_EQ(get(*kv, LOOKUP, a1()).status, 503);
  EXPECT_EQ(requests_for(sandbox, "GET"), 1u + 4u);
  try {
    patch_multipart(*kv, "/api/v2/products/17/", {{"image", "a.jpg", file.get()}});
    ADD_FAILURE() << "uploaded";
  } catch (const ServiceError& error) {
    EXPECT_EQ(error.failure(), Failure::status);
    EXPECT_EQ(error.status(), 504);
  }
  EXPECT_EQ(requests_for(sandbox, "PATCH"), 4u);
}

TEST_F(ServiceTest, UploadsAreSentWholeAgainAfterAFailure) {
  orvelle::test_support::TempDir dir;
  const std::string bytes(200'000, 'b');
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(dir.write("a.webp", bytes).c_str(), "rb"), std::fclose);
  sandbox.script_upload("17", sandbox::Script().drop_first(1).fail_first(1));
  auto kv = signed_in_client();

  patch_multipart(*kv, "/api/v2/products/17/", {{"image", "a.webp", file.get()}});
  ASSERT_TRUE(sandbox.image("17").has_value());
  EXPECT_TRUE(sandbox.image("17")->bytes == bytes);
  for (const auto& request : sandbox.requests()) {
    if (request.method == "PATCH") {
      EXPECT_EQ(request.parts.at(0).size, bytes.size());
    }
  }
}

TEST_F(ServiceTest, DroppedConnectionsAreRetried) {
  sandbox.script_lookup("A-1", sandbox::Script().drop_first(3));
  auto kv = signed_in_client();
  EXPECT_EQ(get(*kv, LOOKUP, a1()).status, 200);
  EXPECT_EQ(sandbox.requests().back().status, 200);
}

TEST_F(ServiceTest, RetryAfterIsHonouredUpToItsLimit) {
  sandbox.script_lookup("A-1", sandbox::Script().fail_first(1, 429, 1));
  sandbox.script_lookup("B-2", sandbox::Script().fail_first(1, 429, 3600));
  ClientSettings settings = fast_settings();
  settings.max_retry_after = seconds(30);
  auto kv = client(settings);
  kv->uat_login(UAT_TOKEN);

  const auto start = steady_clock::now();
  EXPECT_EQ(get(*kv, LOOKUP, a1()).status, 200);
  EXPECT_GE(steady_clock::now() - start, milliseconds(950));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find(" in 1 s "), std::string::npos) << traces[0];

  settings.max_retry_after = milliseconds(20);
  auto capped = client(settings);
  capped->uat_login(UAT_TOKEN);
  EXPECT_EQ(get(*capped, LOOKUP, {{"sku__exact", "B-2"}}).status, 200);
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_NE(traces[1].find(" in 0.02 s "), std::string::npos) << traces[1];
}

TEST_F(ServiceTest, ARefusedConnectionIsRetriedThenUnreachable) {
  auto kv = signed_in_client();
  sandbox.stop();
  try {
    get(*kv, LOOKUP, a1());
    ADD_FAILURE() << "answered";
  } catch (const ServiceError& error) {
    EXPECT_EQ(error.failure(), Failure::unreachable);
    EXPECT_NE(std::string(error.what()).find("could not be reached (4 tries)"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(traces.size(), 3u);
}

TEST_F(ServiceTest, AStalledAnswerTimesOut) {
  sandbox.script_lookup("A-1", sandbox::Script().delay_each(seconds(20)));
  ClientSettings settings = fast_settings();
  settings.stall_timeout = milliseconds(200);
  settings.retry_waits = {milliseconds(1)};
  auto kv = client(settings);
  kv->uat_login(UAT_TOKEN);

  const auto start = steady_clock::now();
  try {
    get(*kv, LOOKUP, a1());
    ADD_FAILURE() << "answered";
  } catch (const ServiceError& error) {
    EXPECT_EQ(error.failure(), Failure::unreachable);
    EXPECT_NE(std::string(error.what()).find("stalled"), std::string::npos) << error.what();
  }
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(400));
  EXPECT_LT(took, seconds(5));
  EXPECT_EQ(requests_for(sandbox, "GET"), 1u + 2u);
}

TEST_F(ServiceTest, AnAnswerThatKeepsMovingHasNoTimeLimit) {
  sandbox.script_lookup("A-1", sandbox::Script().trickle(8, milliseconds(100)));
  ClientSettings settings = fast_settings();
  settings.stall_timeout = milliseconds(300);
  auto kv = client(settings);
  kv->uat_login(UAT_TOKEN);

  const auto start = steady_clock::now();
  const auto answer = get(*kv, LOOKUP, a1());
  EXPECT_GE(steady_clock::now() - start, milliseconds(700));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(nlohmann::json::parse(answer.body)["results"][0]["id"], 17);
  EXPECT_TRUE(traces.empty());
}

TEST_F(ServiceTest, ACancelRequestStopsAWaitingRequestPromptly) {
  sandbox.script_lookup("A-1", sandbox::Script().delay_each(seconds(20)));
  sandbox.script_lookup("B-2", sandbox::Script().fail_first(1));
  std::atomic<bool> cancel{false};
  ClientSettings settings = fast_settings();
  settings.retry_waits = {seconds(20)};
  settings.cancel_requested = [&] { return cancel.load(); };
  auto kv = client(settings);
  kv->uat_login(UAT_TOKEN);

  for (const char* sku : {"A-1", "B-2"}) {
    SCOPED_TRACE(sku);
    cancel = false;
    std::thread canceller([&] {
      std::this_thread::sleep_for(milliseconds(100));
      cancel = true;
    });
    const auto start = steady_clock::now();
    try {
      get(*kv, LOOKUP, {{"sku__exact", sku}});
      ADD_FAILURE() << "answered";
    } catch (const ServiceError& error) {
      EXPECT_EQ(error.failure(), Failure::cancelled);
    }
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    canceller.join();
  }
}

}  // namespace
}  // namespace orvelle::service
