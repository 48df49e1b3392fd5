// Clients that are slow, silent or many, beside one that wants an answer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/sandbox_server.h"
#include "support/process.h"
#include "support/raw_connection.h"

namespace orvelle::sandbox {
namespace {

using orvelle::test_support::answer_status;
using orvelle::test_support::RawConnection;
using Clock = std::chrono::steady_clock;

constexpr const char* TOKEN = "tok-0123456789abcdef";
const std::string LOOKUP = std::string(
                               "GET /api/v2/products/?sku__exact=A-1 HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\nAuthorization: Token ") +
                           TOKEN + "\r\n";
// Generous: a loaded machine answers a lookup in milliseconds, where a
// service whose workers the other clients hold makes it wait for them.
constexpr auto ANSWERED_WITHIN = std::chrono::seconds(10);

void serve_product(SandboxServer& service) {
  service.add_token(TOKEN);
  service.add_product({"A-1", nlohmann::json(17), nlohmann::json::object()});
  service.start();
}

// Sends a lookup that closes its connection, and returns its status and how
// long the answer took.
std::pair<int, Clock::duration> timed_lookup(int port) {
  const auto start = Clock::now();
  RawConnection connection(port);
  connection.send(LOOKUP + "Connection: close\r\n\r\n");
  const int status = answer_status(connection.read_to_end(std::chrono::seconds(60)));
  return {status, Clock::now() - start};
}

TEST(SlowClients, NeitherSlowNorIdleClientsHoldUpAnother) {
  SandboxServer service;
  serve_product(service);

  struct Group {
    const char* name;
    int connections;
    bool trickles;     // sends one byte of a request a second, without end
    bool one_request;  // is answered once, then stays idle
    int status;        // that it reads before the service closes it; 0 for none
  };
  const Group groups[] = {
      {"silent", 200, false, false, 408},
      {"one byte a second", 16, true, false, 408},
      {"idle after an answer", 4, false, true, 200},
  };
  std::vector<std::vector<std::unique_ptr<RawConnection>>> opened;
  for (const Group& group : groups) {
    auto& connections = opened.emplace_back();
    for (int i = 0; i < group.connections; ++i) {
      connections.push_back(std::make_unique<RawConnection>(service.port()));
      if (group.one_request) connections.back()->send(LOOKUP + "\r\n");
    }
  }
  std::atomic<bool> trickling = true;
  std::thread trickle([&] {
    for (std::size_t byte = 0; trickling; byte = (byte + 1) % LOOKUP.size()) {
      for (std::size_t g = 0; g < std::size(groups); ++g) {
        if (!groups[g].trickles) continue;
        for (auto& connection : opened[g]) connection->send(LOOKUP.substr(byte, 1));
      }
      for (int wait = 0; wait < 10 && trickling; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });

  const auto [status, took] = timed_lookup(service.port());
  EXPECT_EQ(status, 200);
  EXPECT_LT(took, ANSWERED_WITHIN);

  // Every one of them is let go within a few seconds.
  for (std::size_t g = 0; g < std::size(groups); ++g) {
    for (auto& connection : opened[g]) {
      const std::string received = connection->read_to_end(std::chrono::seconds(30));
      EXPECT_EQ(answer_status(received), groups[g].status) << groups[g].name << ": " << received;
      EXPECT_TRUE(connection->closed_by_service()) << groups[g].name;
    }
  }
  trickling = false;
  trickle.join();
}

TEST(SlowClients, SixtyFourConnectionsAreServedAtOnce) {
  SandboxServer service;
  serve_product(service);
  // Long enough that serving them in turns would take several times as long.
  service.set_slowdown(std::chrono::seconds(2));
  std::vector<std::unique_ptr<RawConnection>> connections;
  const auto start = Clock::now();
  for (int i = 0; i < 64; ++i) {
    connections.push_back(std::make_unique<RawConnection>(service.port()));
    connections.back()->send(LOOKUP + "Connection: close\r\n\r\n");
  }
  for (auto& connection : connections) {
    EXPECT_EQ(answer_status(connection->read_to_end(std::chrono::seconds(60))), 200);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2) + ANSWERED_WITHIN / 2);
}

TEST(SlowClients, ConnectionsPastTheCapAreTurnedAway) {
  SandboxOptions options;
  options.limits.max_connections = 4;
  options.limits.head_deadline = std::chrono::seconds(1);
  SandboxServer service(options);
  serve_product(service);
  std::vector<std::unique_ptr<RawConnection>> holding;
  for (int i = 0; i < 4; ++i) holding.push_back(std::make_unique<RawConnection>(service.port()));
  // The four are taken by workers before the fifth arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  RawConnection turned_away(service.port());
  EXPECT_EQ(answer_status(turned_away.read_to_end(std::chrono::seconds(30))), 503);
  for (auto& connection : holding) {
    EXPECT_EQ(answer_status(connection->read_to_end(std::chrono::seconds(30))), 408);
  }
  EXPECT_TRUE(orvelle::test_support::eventually(
      [&] { return timed_lookup(service.port()).first == 200; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace orvelle::sandbox
