// The limits of one request, at their edges: the body's caps by every
// framing, the head's deadline on a kept-alive connection, the request's
// own deadline, and what is answered without a token before any body.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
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

constexpr const char* TOKEN = "tok-0123456789abcdef";
const std::string AUTHORIZED = std::string("Authorization: Token ") + TOKEN + "\r\n";
const std::string PART_HEAD =
    "--b\r\nContent-Disposition: form-data; "
    "name=\"image\"; filename=\"a.jpg\"\r\n"
    "Content-Type: image/jpeg\r\n\r\n";
const std::string FORM_END = "\r\n--b--\r\n";
const std::string SIGN_IN = R"({"email": "ann@example.com", "password": "pw"})";

std::string as_chunks(const std::string& body) {
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const std::string piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  return chunked + "0\r\n\r\n";
}

// A sandbox with product 17, the token and a user, under limits small
// enough to reach.
std::unique_ptr<SandboxServer> serve(const ServiceLimits& limits) {
  SandboxOptions options;
  options.limits = limits;
  auto service = std::make_unique<SandboxServer>(options);
  service->add_token(TOKEN);
  service->add_user("ann@example.com", "pw");
  service->add_product({"A-1", nlohmann::json(17), nlohmann::json::object()});
  service->start();
  return service;
}

TEST(RequestLimits, ABodyOfItsCapPassesAndOneByteMoreIsRefusedWhateverItsFraming) {
  ServiceLimits limits;
  limits.max_body = 2000;
  limits.max_sign_in_body = 300;
  const auto service = serve(limits);
  // A head larger than either cap: its bytes are not the body's.
  const std::string long_header = "X-Filler: " + std::string(3000, 'h') + "\r\n";

  enum class Framing { announced, chunked, to_the_end };
  struct Case {
    const char* what;
    std::string request_line;
    std::string headers;
    std::size_t cap;
    bool upload;
  };
  const Case kinds[] = {
      {"an upload", "PATCH /api/v2/products/17/ HTTP/1.1\r\n",
       AUTHORIZED + "Content-Type: multipart/form-data; boundary=b\r\n", limits.max_body, true},
      {"a sign-in", "POST /api/v2/auth/login/ HTTP/1.1\r\n", "Content-Type: application/json\r\n",
       limits.max_sign_in_body, false},
  };
  for (const Case& kind : kinds) {
    for (const Framing framing : {Framing::announced, Framing::chunked, Framing::to_the_end}) {
      for (const std::size_t size : {kind.cap, kind.cap + 1}) {
        SCOPED_TRACE(std::string(kind.what) + ", framing " +
                     std::to_string(static_cast<int>(framing)) + ", " + std::to_string(size));
        const std::string body =
            kind.upload
                ? PART_HEAD + std::string(size - PART_HEAD.size() - FORM_END.size(), 'x') + FORM_END
                : SIGN_IN + std::string(size - SIGN_IN.size(), ' ');
        std::string head = kind.request_line + "Host: 127.0.0.1\r\nConnection: close\r\n" +
                           kind.headers + long_header;
        if (framing == Framing::announced) {
          head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        } else if (framing == Framing::chunked) {
          head += "Transfer-Encoding: chunked\r\n\r\n" + as_chunks(body);
        } else {
          head += "\r\n" + body;
        }
        RawConnection connection(service->port());
        connection.send(head);
        if (framing == Framing::to_the_end) connection.finish_sending();
        EXPECT_EQ(answer_status(connection.read_to_end(std::chrono::seconds(30))),
                  size == kind.cap ? 200 : 413);
      }
    }
  }
  ASSERT_TRUE(service->image("17").has_value());
  EXPECT_EQ(service->image("17")->bytes.size(),
            limits.max_body - PART_HEAD.size() - FORM_END.size());
}

// Whatever announces a body, or may run to the end of what the client
// sends, is answered on its head alone: the client sends none of it.
TEST(RequestLimits, ARequestWithoutAValidTokenIsAnsweredBeforeAnyOfItsBody) {
  const auto service = serve({});
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  const std::string upload = "PATCH /api/v2/products/17/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const Case cases[] = {
      {"neither length nor chunks", upload + "\r\n", 403},
      {"a length", upload + "Content-Length: 10485760\r\n\r\n", 403},
      {"chunks", upload + "Transfer-Encoding: chunked\r\n\r\n", 403},
      {"a token nobody gave", upload + "Authorization: Token forged\r\n\r\n", 403},
      {"the token check", "POST /api/v2/auth/me/ HTTP/1.1\r\nContent-Length: 99\r\n\r\n", 405},
  };
  for (const Case& c : cases) {
    RawConnection connection(service->port());
    connection.send(c.head);
    const std::string answer = connection.read_to_end(std::chrono::seconds(10));
    EXPECT_EQ(answer_status(answer), c.status) << c.what << ": " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
  }
  for (const auto& request : service->requests()) EXPECT_EQ(request.body_size, 0u);
}

// A body whose end cannot be told is refused and its connection closed:
// read any other way, the request after it would be taken for its bytes,
// or its bytes for a request.
TEST(RequestLimits, ABodyWhoseEndCannotBeToldIsRefused) {
  const auto service = serve({});
  const std::string upload = "PATCH /api/v2/products/17/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             AUTHORIZED + "Content-Type: multipart/form-data; boundary=b\r\n";
  const std::string body = PART_HEAD + "xxxx" + FORM_END;
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string lookup = "GET /api/v2/products/?sku__exact=A-1 HTTP/1.1\r\n" + AUTHORIZED;
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"chunks, then another coding", upload + "Transfer-Encoding: chunked, gzip\r\n\r\n" + body},
      {"a coding without chunks", upload + "Transfer-Encoding: gzip\r\n\r\n" + body},
      {"the identity coding", upload + "Transfer-Encoding: identity\r\n\r\n" + body},
      {"a coding on a lookup", lookup + "Transfer-Encoding: gzip\r\n\r\n"},
      {"a length and chunks",
       upload + length + "Transfer-Encoding: chunked\r\n\r\n" + as_chunks(body)},
      {"two lengths", upload + length + "Content-Length: 5\r\n\r\n" + body},
  };
  for (const Case& c : cases) {
    RawConnection connection(service->port());
    // A lookup after it, which must not be answered as if the body had ended.
    connection.send(c.request + lookup + "\r\n");
    const std::string answer = connection.read_to_end(std::chrono::seconds(10));
    EXPECT_EQ(answer_status(answer), 400) << c.what << ": " << answer;
    EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << c.what << ": " << answer;
    EXPECT_TRUE(connection.closed_by_service()) << c.what;
  }
  EXPECT_EQ(service->request_count(), 0u);
  EXPECT_FALSE(service->image("17").has_value());
}

// A request line and a header line of exactly their limit, with the line
// break, and exactly as many header lines as allowed, pass; one byte or one
// line more is refused.
TEST(RequestLimits, AHeadOfItsLimitsPassesAndOneByteOrLineMoreIsRefused) {
  ServiceLimits limits;
  limits.max_line = 200;
  limits.max_header_lines = 10;
  const auto service = serve(limits);
  const std::string me = "GET /api/v2/auth/me/?pad=";
  const std::string version = " HTTP/1.1\r\n";
  const std::string request_line_of =
      me + std::string(limits.max_line - me.size() - version.size(), 'p') + version;
  const std::string header = "X-Pad: ";
  const std::string header_line_of =
      header + std::string(limits.max_line - header.size() - 2, 'h') + "\r\n";
  const std::string request_line = "GET /api/v2/auth/me/ HTTP/1.1\r\n";
  // With the authorization and Connection, the lines the head holds.
  const auto lines = [](std::size_t count) {
    std::string text;
    for (std::size_t n = 0; n < count; ++n) text += "X-Line-" + std::to_string(n) + ": x\r\n";
    return text;
  };
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"a request line of the limit", request_line_of, 200},
      {"a request line one byte longer",
       request_line_of.substr(0, me.size()) + "p" + request_line_of.substr(me.size()), 414},
      {"a header line of the limit", request_line + header_line_of, 200},
      {"a header line one byte longer", request_line + "X-Pad: h" + header_line_of.substr(7), 431},
      {"the header lines allowed", request_line + lines(limits.max_header_lines - 2), 200},
      {"one header line more", request_line + lines(limits.max_header_lines - 1), 431},
  };
  for (const Case& c : cases) {
    RawConnection connection(service->port());
    connection.send(c.head + AUTHORIZED + "Connection: close\r\n\r\n");
    const std::string answer = connection.read_to_end(std::chrono::seconds(10));
    EXPECT_EQ(answer_status(answer), c.status) << c.what << ": " << answer;
  }
}

// A head split across its deadline is answered 408, and a kept-alive
// connection idle past its time is closed: each at its own limit, not some
// time after.
TEST(RequestLimits, AHeadPastItsDeadlineAndAConnectionPastItsIdleTimeEnd) {
  ServiceLimits limits;
  limits.head_deadline = std::chrono::milliseconds(600);
  limits.idle_timeout = std::chrono::milliseconds(600);
  const auto service = serve(limits);
  const std::string lookup = "GET /api/v2/products/?sku__exact=A-1 HTTP/1.1\r\n" + AUTHORIZED;
  // Well past each limit, and short of twice it.
  const auto pause = std::chrono::milliseconds(1100);

  RawConnection split(service->port());
  ASSERT_TRUE(split.send(lookup.substr(0, 20)));
  std::this_thread::sleep_for(pause);
  split.send(lookup.substr(20) + "\r\n");
  EXPECT_EQ(answer_status(split.read_to_end(std::chrono::seconds(10))), 408);

  RawConnection idle(service->port());
  ASSERT_TRUE(idle.send(lookup + "\r\n"));
  EXPECT_EQ(answer_status(idle.read_to_end(std::chrono::milliseconds(300))), 200);
  std::this_thread::sleep_for(pause);
  EXPECT_TRUE(idle.closed_by_service());
}

// A chunk's size line, its extension or a trailer line that runs past the
// head's size is refused as soon as it does, not when the client stops.
TEST(RequestLimits, AChunksLineOrATrailerPastTheHeadsSizeIsRefusedAtOnce) {
  ServiceLimits limits;
  limits.max_head = 4096;
  limits.io_timeout = std::chrono::seconds(20);
  const auto service = serve(limits);
  const std::string upload = "PATCH /api/v2/products/17/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             AUTHORIZED +
                             "Content-Type: multipart/form-data; boundary=b\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n";
  const std::string past_the_head(2 * limits.max_head, '0');
  const std::string lines[] = {
      past_the_head,
      "5;note=" + std::string(2 * limits.max_head, 'e'),
      "0\r\nX-Trailer: " + std::string(2 * limits.max_head, 't'),
  };
  for (const std::string& line : lines) {
    RawConnection connection(service->port());
    connection.send(upload + line);
    EXPECT_EQ(answer_status(connection.read_to_end(std::chrono::seconds(10))), 400)
        << line.substr(0, 20);
  }
}

// A body has the request's deadline and its time at the least rate, reckoned
// on its announced length from the first; but no more than io_timeout
// without a byte.
TEST(RequestLimits, ABodyHasItsTimeAtTheLeastRateAndNoMoreWithoutAByte) {
  ServiceLimits limits;
  limits.request_deadline = std::chrono::milliseconds(500);
  limits.min_body_rate = 1000;
  limits.io_timeout = std::chrono::milliseconds(2500);
  const auto service = serve(limits);
  const std::string sign_in_of =
      "POST /api/v2/auth/login/ HTTP/1.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 3000\r\nConnection: close\r\n\r\n";
  const std::string body = SIGN_IN + std::string(3000 - SIGN_IN.size(), ' ');

  // Its time is 3.5 s from the start: a pause of 1.5 s after its first bytes
  // is within it, though past the request's deadline alone.
  RawConnection paced(service->port());
  ASSERT_TRUE(paced.send(sign_in_of + body.substr(0, 100)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(paced.send(body.substr(100)));
  EXPECT_EQ(answer_status(paced.read_to_end(std::chrono::seconds(10))), 200);

  // With an announced length whose time is far off, a body that stops is
  // answered once io_timeout passes without a byte.
  limits.min_body_rate = 1;
  limits.io_timeout = std::chrono::milliseconds(800);
  const auto patient = serve(limits);
  RawConnection stalled(patient->port());
  ASSERT_TRUE(stalled.send(sign_in_of + body.substr(0, 100)));
  // Well past io_timeout, and short of thrice it.
  EXPECT_EQ(answer_status(stalled.read_to_end(std::chrono::milliseconds(2000))), 408);
}

TEST(RequestLimits, TheHeadsDeadlineStartsAgainWithEachRequestOfAConnection) {
  ServiceLimits limits;
  limits.head_deadline = std::chrono::milliseconds(800);
  const auto service = serve(limits);
  const std::string lookup = "GET /api/v2/products/?sku__exact=A-1 HTTP/1.1\r\n" + AUTHORIZED;

  const auto answered = std::chrono::milliseconds(300);
  RawConnection connection(service->port());
  ASSERT_TRUE(connection.send(lookup + "\r\n"));
  std::string received = connection.read_to_end(answered);
  // Past the first head's deadline, but within the idle time: the second
  // request has a deadline of its own, from its first byte.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  ASSERT_TRUE(connection.send(lookup + "\r\n"));
  received += connection.read_to_end(answered);
  // A third one, half sent, is answered when its deadline passes.
  ASSERT_TRUE(connection.send(lookup));
  received += connection.read_to_end(std::chrono::seconds(30));
  EXPECT_TRUE(connection.closed_by_service());

  std::vector<int> statuses;
  for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
       at = received.find("HTTP/1.1 ", at + 1)) {
    statuses.push_back(answer_status(std::string_view(received).substr(at)));
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 408})) << received;
}

// Bodies trickled without end hold their connections no longer than the
// request's deadline, however steadily they come; the connections then
// serve others.
TEST(RequestLimits, BodiesThatTrickleAreCutAtTheRequestsDeadline) {
  ServiceLimits limits;
  limits.request_deadline = std::chrono::milliseconds(1000);
  limits.max_connections = 6;
  const auto service = serve(limits);

  std::vector<std::unique_ptr<RawConnection>> trickling;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    trickling.push_back(std::make_unique<RawConnection>(service->port()));
    trickling.back()->send(
        "POST /api/v2/auth/login/ HTTP/1.1\r\nContent-Type: "
        "application/json\r\n"
        "Content-Length: 10000\r\n\r\n");
  }
  std::atomic<bool> going = true;
  // A byte every 100 ms each: never still for long, far too slow to end.
  std::thread trickle([&] {
    while (going) {
      for (auto& connection : trickling) connection->send(" ");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (auto& connection : trickling) {
    EXPECT_EQ(answer_status(connection->read_to_end(std::chrono::seconds(30))), 408);
  }
  EXPECT_TRUE(orvelle::test_support::eventually(
      [&] {
        RawConnection lookup(service->port());
        lookup.send("GET /api/v2/auth/me/ HTTP/1.1\r\n" + AUTHORIZED + "Connection: close\r\n\r\n");
        return answer_status(lookup.read_to_end(std::chrono::seconds(10))) == 200;
      },
      std::chrono::seconds(30)));
  going = false;
  trickle.join();
}

}  // namespace
}  // namespace orvelle::sandbox
