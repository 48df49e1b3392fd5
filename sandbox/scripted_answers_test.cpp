// The bytes that the scripted answers of a faulty service put on the wire,
// as a raw client receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox/sandbox_server.h"
#include "support/raw_connection.h"

namespace orvelle::sandbox {
namespace {

using orvelle::test_support::answer_status;
using orvelle::test_support::RawConnection;

constexpr const char* TOKEN = "tok-0123456789abcdef";
const std::string LOOKUP = std::string(
                               "GET /api/v2/products/?sku__exact=A-1 HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\nAuthorization: Token ") +
                           TOKEN + "\r\n\r\n";
constexpr auto A_MOMENT = std::chrono::milliseconds(500);

class ScriptedAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    service.add_token(TOKEN);
    service.add_product({"A-1", nlohmann::json(17), nlohmann::json::object()});
    service.start();
  }
  SandboxServer service;
};

TEST_F(ScriptedAnswers, AnAnswerSentTwiceComesWholeAgainAndTheConnectionGoesOn) {
  service.script_lookup("A-1", Script().answer_twice());
  RawConnection connection(service.port());
  ASSERT_TRUE(connection.send(LOOKUP));
  const std::string twice = connection.read_to_end(A_MOMENT);
  ASSERT_EQ(twice.size() % 2, 0u) << twice;
  const std::string once = twice.substr(0, twice.size() / 2);
  EXPECT_EQ(twice, once + once);
  EXPECT_EQ(answer_status(once), 200);
  EXPECT_NE(once.find("\"sku\":\"A-1\""), std::string::npos) << once;

  // The next request on the connection is answered as usual, twice again.
  ASSERT_TRUE(connection.send(LOOKUP));
  EXPECT_EQ(connection.read_to_end(A_MOMENT), twice);
  EXPECT_FALSE(connection.closed_by_service());
  EXPECT_EQ(service.request_count(), 2u);
}

TEST_F(ScriptedAnswers, HeaderLinesAddUpToTheSizeAsked) {
  for (const std::size_t total : {std::size_t{3000}, std::size_t{300 * 1024}}) {
    service.script_lookup("A-1", Script().header_lines(total));
    RawConnection connection(service.port());
    ASSERT_TRUE(connection.send(LOOKUP));
    const std::string answer = connection.read_to_end(A_MOMENT);
    EXPECT_EQ(answer_status(answer), 200);
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    std::size_t padding = 0;
    std::size_t lines = 0;
    for (std::size_t at = head.find("\r\nX-Pad-"); at != std::string::npos;
         at = head.find("\r\nX-Pad-", at + 2)) {
      const std::size_t end = head.find("\r\n", at + 2) + 2;
      const std::string line = head.substr(at + 2, end - at - 2);
      EXPECT_TRUE(line.starts_with("X-Pad-" + std::to_string(++lines) + ": aaa")) << line;
      EXPECT_LE(line.size(), 2048u);
      padding += line.size();
    }
    EXPECT_EQ(padding, total);
    EXPECT_GE(lines, total / 2048);
  }
}

TEST_F(ScriptedAnswers, InterimAnswersWithoutEndNeverBringTheAnswer) {
  service.script_lookup("A-1", Script().endless_interim_answers());
  RawConnection connection(service.port());
  ASSERT_TRUE(connection.send(LOOKUP));
  std::string received;
  while (received.size() < 1024 * 1024) {
    const std::string more = connection.read_to_end(std::chrono::milliseconds(100));
    ASSERT_FALSE(more.empty()) << "the interim answers stopped";
    received += more;
  }
  // Whole heads, one after another, each of an interim status.
  std::size_t heads = 0;
  std::size_t at = 0;
  for (std::size_t end = received.find("\r\n\r\n"); end != std::string::npos;
       end = received.find("\r\n\r\n", at)) {
    const int status = answer_status(std::string_view(received).substr(at));
    EXPECT_TRUE(status >= 100 && status < 200) << received.substr(at, 40);
    at = end + 4;
    ++heads;
  }
  EXPECT_GT(heads, 1000u);
  const std::vector<RecordedRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 0);
}

}  // namespace
}  // namespace orvelle::sandbox
