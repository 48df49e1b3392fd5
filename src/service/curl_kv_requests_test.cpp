/*
 * Runs lookups and image uploads together through KvRequests against a scripted sandbox service
 * and checks how each of them ends. A test first scripts the sandbox's answers by sku or product
 * id, then starts requests from a signed-in client and drives them with poll, through finish_all
 * or directly, or with wait_for. The results are then compared with the retry traces that the
 * fixture gathers and with the sandbox's own record of requests, ports and requests in flight. The
 * client's sign-in leaves a token check in that record, so counts start after it or include it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "service/kv_requests.h"
#include "support/process.h"
#include "support/service_test_fixture.h"
#include "support/temp_dir.h"

// Requests in flight together: each ends as it would alone, the ones that
// wait for a retry hold up no other, and they share a few kept-alive
// connections.
namespace orvelle::service {
namespace {

using namespace test_support;
using std::chrono::milliseconds;

// The lookups share this one path, so the sandbox's scripts and the checks tell them apart by the
// sku in the query.
constexpr const char* LOOKUP = "/api/v2/products/";

QueryParams sku(const std::string& value) { return {{"sku__exact", value}}; }

// Polls until every request is done; the finished ones in the order they
// were reported.
struct Outcome {
  std::vector<Finished> finished;
  std::vector<SlowDown> slow_downs;

  // Returns a reference into finished, so the Outcome must outlive its use. An id that was never
  // reported throws, which fails the test with the id named instead of reading a result that is
  // not there.
  const Finished& of(RequestId id) const {
    for (const Finished& done : finished) {
      if (done.id == id) return done;
    }
    throw std::runtime_error("request " + std::to_string(id) + " was not reported");
  }
};

Outcome finish_all(KvRequests& requests) {
  Outcome outcome;
  // A request that never ends must not hang the test run: after 60 s the loop stops, and the
  // missing result shows up in the caller's count or as a throw from of().
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // running() also counts results that wait_for set aside while it waited for another request, so
  // the loop goes on until a poll has handed those out too.
  while (requests.running() > 0 && std::chrono::steady_clock::now() < give_up) {
    Progress progress = requests.poll(milliseconds(50));
    for (Finished& done : progress.finished) outcome.finished.push_back(std::move(done));
    for (const SlowDown& slow : progress.slow_downs) outcome.slow_downs.push_back(slow);
  }
  return outcome;
}

class KvRequestsTest : public ServiceTest {
 protected:
  // Signing in sends the token check, so the sandbox has already received one request when a test
  // body begins.
  KvRequestsTest() : kv(signed_in_client()) {}
  std::unique_ptr<KvServer> kv;
};

TEST_F(KvRequestsTest, EachRequestEndsAsItWouldAlone) {
  TempDir dir;
  // The test owns the open file and the request only gets the raw pointer, so the file has to stay
  // open until the upload is done.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(dir.write("a.jpg", "jpeg bytes").c_str(), "rb"), std::fclose);
  sandbox.script_lookup("GONE", sandbox::Script().answer_with(404));
  // Two failures and then a normal answer: three tries, which fit in the first try and three
  // retries that these settings allow.
  sandbox.script_lookup("BUSY", sandbox::Script().fail_first(2, 503));
  // The script is keyed by the decoded product id, while the request below carries it
  // percent-encoded as p%2F2%20x. Unencoded, the slash would split the id into two path segments.
  sandbox.script_upload("p/2 x", sandbox::Script().answer_with(500));
  KvRequests& requests = kv->requests(4);

  const RequestId found = requests.start_get(LOOKUP, sku("A-1"));
  const RequestId gone = requests.start_get(LOOKUP, sku("GONE"));
  const RequestId busy = requests.start_get(LOOKUP, sku("BUSY"));
  const RequestId stored =
      requests.start_patch_multipart("/api/v2/products/17/", {{"image", "a.jpg", file.get()}});
  const Outcome outcome = finish_all(requests);

  // of() stops at the first match, so this count is what would catch a request reported twice.
  ASSERT_EQ(outcome.finished.size(), 4u);
  EXPECT_EQ(outcome.of(found).response.status, 200);
  EXPECT_NE(outcome.of(found).response.body.find("\"id\":17"), std::string::npos);
  EXPECT_FALSE(outcome.of(found).error);
  // A 404 to a GET is an answer like another, handed over with its status and without an error. An
  // upload's refusal, further down, does become an error.
  EXPECT_EQ(outcome.of(gone).response.status, 404);
  EXPECT_FALSE(outcome.of(gone).error);
  EXPECT_EQ(outcome.of(busy).response.status, 200);
  EXPECT_FALSE(outcome.of(stored).error);
  ASSERT_TRUE(sandbox.image("17").has_value());
  EXPECT_EQ(sandbox.image("17")->bytes, "jpeg bytes");
  // The retries' traces, word for word.
  ASSERT_EQ(traces.size(), 2u);
  // Both traces belong to BUSY, the one request that was retried. The text names the path without
  // its query, and 0.001 s is the 1 ms retry wait.
  EXPECT_EQ(traces[0],
            "Retrying GET /api/v2/products/ in 0.001 s (retry 1 of 3): the service answered "
            "HTTP 503");

  // An upload that is refused fails with the status.
  std::rewind(file.get());
  const RequestId refused = requests.start_patch_multipart("/api/v2/products/p%2F2%20x/",
                                                           {{"image", "a.jpg", file.get()}});
  const Outcome second = finish_all(requests);
  ASSERT_TRUE(second.of(refused).error);
  EXPECT_EQ(second.of(refused).error->failure(), Failure::status);
  EXPECT_EQ(second.of(refused).error->status(), 500);
  EXPECT_STREQ(second.of(refused).error->what(),
               "the service answered HTTP 500 to the upload to /api/v2/products/p%2F2%20x/");
}

// Tells a slow-down from a mere retry: 429 and 503 are both retried and reported, while 502 is
// retried until it succeeds but reports nothing. With two failures scripted, the first two cases
// expect two slow-downs each.
TEST_F(KvRequestsTest, SlowDownsAreReportedWithTheirRetryAfter) {
  struct Case {
    int status;
    // Empty means that the answer carries no Retry-After; the pause reported is then zero.
    std::optional<int> retry_after;
    std::size_t slow_downs;
    milliseconds pause;
  };
  // Retry-After is capped as the retry wait is: 1 ms in these settings.
  const Case cases[] = {
      {429, 1, 2, milliseconds(1)},
      {503, std::nullopt, 2, milliseconds(0)},
      {502, std::nullopt, 0, milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    sandbox.script_lookup("A-1", sandbox::Script().fail_first(2, c.status, c.retry_after));
    KvRequests& requests = kv->requests(2);
    const RequestId id = requests.start_get(LOOKUP, sku("A-1"));
    const Outcome outcome = finish_all(requests);
    EXPECT_EQ(outcome.of(id).response.status, 200);
    ASSERT_EQ(outcome.slow_downs.size(), c.slow_downs);
    for (const SlowDown& slow : outcome.slow_downs) {
      EXPECT_EQ(slow.status, c.status);
      EXPECT_EQ(slow.pause, c.pause);
    }
  }
}

// The client's own retry wait (7 ms) and the cap on Retry-After (50 ms) differ, so the wait in the
// trace shows which of the two was used. For example "1.5" asks for 1500 ms and is cut to 50 ms,
// while "soon" gives no pause and leaves the 7 ms.
TEST_F(KvRequestsTest, RetryAfterOfAnyTextGivesAPauseAndAWaitWithinTheirCap) {
  ClientSettings settings = fast_settings();
  settings.retry_waits = {milliseconds(7)};
  settings.max_retry_after = milliseconds(50);
  struct Case {
    const char* value;
    milliseconds pause;  // reported with the slow-down
    const char* wait;    // in the retry's trace
  };
  // The first two values are the largest signed 64-bit number and 2 to the power of 64, one more
  // than an unsigned 64-bit number can hold. Neither may wrap round to a short or negative pause.
  const Case cases[] = {
      {"9223372036854775807", milliseconds(50), " in 0.05 s "},
      {"18446744073709551616", milliseconds(50), " in 0.05 s "},
      {"1.5", milliseconds(50), " in 0.05 s "},
      {"-1", milliseconds(0), " in 0.007 s "},
      {"soon", milliseconds(0), " in 0.007 s "},
      {"0", milliseconds(0), " in 0.007 s "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    sandbox.script_lookup("A-1", sandbox::Script().fail_first(1, 429).retry_after_as(c.value));
    // A Retry-After holds back the whole client, so each value gets a client of its own and no
    // pause carries over from the value before.
    const auto own = signed_in_client(settings);
    KvRequests& requests = own->requests(2);
    // The traces belong to the fixture and outlive the client of each pass; cleared here, they
    // hold just this case's single retry.
    traces.clear();
    const RequestId id = requests.start_get(LOOKUP, sku("A-1"));
    const Outcome outcome = finish_all(requests);
    EXPECT_EQ(outcome.of(id).response.status, 200);
    ASSERT_EQ(outcome.slow_downs.size(), 1u);
    EXPECT_EQ(outcome.slow_downs[0].pause, c.pause);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find(c.wait), std::string::npos) << traces[0];
  }
}

TEST_F(KvRequestsTest, AnswersPastTheirCapOrTooSlowAreNotUsedNorTriedAgain) {
  TempDir dir;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(dir.write("a.jpg", "jpeg bytes").c_str(), "rb"), std::fclose);
  // One byte over the 4 MiB cap of a GET, next to EXACT, which fills the cap and must still be
  // accepted: the limit itself is allowed.
  sandbox.script_lookup("BIG", sandbox::Script().pad_body_to(4 * 1024 * 1024 + 1));
  sandbox.script_lookup("EXACT", sandbox::Script().pad_body_to(4 * 1024 * 1024));
  // This body has no end, so the cap has to stop the transfer while it runs; a check of the size
  // after the last byte would never be reached.
  sandbox.script_lookup("ENDLESS", sandbox::Script().endless_body());
  // Uploads have a smaller cap for their answer, 64 KiB, and this one passes it by a single byte.
  sandbox.script_upload("17", sandbox::Script().pad_body_to(64 * 1024 + 1));
  KvRequests& requests = kv->requests(4);
  const RequestId big = requests.start_get(LOOKUP, sku("BIG"));
  const RequestId exact = requests.start_get(LOOKUP, sku("EXACT"));
  const RequestId endless = requests.start_get(LOOKUP, sku("ENDLESS"));
  const RequestId upload =
      requests.start_patch_multipart("/api/v2/products/17/", {{"image", "a.jpg", file.get()}});
  const Outcome outcome = finish_all(requests);

  EXPECT_FALSE(outcome.of(exact).error);
  EXPECT_EQ(outcome.of(exact).response.body.size(), 4u * 1024 * 1024);
  const std::pair<RequestId, std::string> refused[] = {
      {big, "GET /api/v2/products/ could not be used: it is larger than 4 MiB"},
      {endless, "GET /api/v2/products/ could not be used: it is larger than 4 MiB"},
      {upload, "PATCH /api/v2/products/17/ could not be used: it is larger than 64 KiB"},
  };
  for (const auto& [id, text] : refused) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(outcome.of(id).error);
    EXPECT_EQ(outcome.of(id).error->failure(), Failure::unusable);
    EXPECT_EQ(std::string(outcome.of(id).error->what()),
              "the answer of the service at " + sandbox.url() + " to " + text);
  }
  EXPECT_EQ(requests_to(sandbox, "/api/v2/products/17/"), 1u) << "not tried again";

  // A request still going at its deadline counts as a timeout: tried again,
  // then the service could not be reached. A byte every 50 ms never stalls.
  ClientSettings settings = fast_settings();
  settings.request_deadline = milliseconds(300);
  // One wait in the list means one retry, hence the "2 tries" in the error below.
  settings.retry_waits = {milliseconds(1)};
  // Up to 200 pieces at 50 ms each take about 10 s, far past the 300 ms deadline, so the deadline
  // ends both tries.
  sandbox.script_lookup("SLOW", sandbox::Script().trickle(200, milliseconds(50)));
  const auto own = signed_in_client(settings);
  KvRequests& slow = own->requests(1);
  const RequestId late = slow.start_get(LOOKUP, sku("SLOW"));
  const Outcome ended = finish_all(slow);
  ASSERT_TRUE(ended.of(late).error);
  EXPECT_EQ(ended.of(late).error->failure(), Failure::unreachable);
  EXPECT_TRUE(std::string(ended.of(late).error->what())
                  .ends_with("could not be reached (2 tries): the request did not end within "
                             "0.3 s"))
      << ended.of(late).error->what();
}

TEST_F(KvRequestsTest, ARequestWaitingForItsRetryHoldsUpNoOther) {
  ClientSettings settings = fast_settings();
  settings.retry_waits = {milliseconds(1500)};
  auto slow_kv = client(settings);
  slow_kv->uat_login(UAT_TOKEN);
  // The 503 comes without a Retry-After. With one, the pause would hold back every request of the
  // client, and the five others would have to wait as well.
  sandbox.script_lookup("B-2", sandbox::Script().fail_first(1, 503));
  KvRequests& requests = slow_kv->requests(2);

  const RequestId waiting = requests.start_get(LOOKUP, sku("B-2"));
  std::vector<RequestId> others;
  for (int i = 0; i < 5; ++i) others.push_back(requests.start_get(LOOKUP, sku("A-1")));
  const Outcome outcome = finish_all(requests);

  ASSERT_EQ(outcome.finished.size(), 6u);
  // The retry is not due before 1.5 s have passed, so the five lookups started after this one are
  // all reported ahead of it.
  EXPECT_EQ(outcome.finished.back().id, waiting);
  for (const RequestId id : others) EXPECT_EQ(outcome.of(id).response.status, 200);
  EXPECT_EQ(outcome.of(waiting).response.status, 200);
}

TEST_F(KvRequestsTest, RequestsRunTogetherOnAtMostTheirNumberOfConnections) {
  for (const std::size_t most : {1u, 3u}) {
    SCOPED_TRACE(most);
    // Long enough that the requests of a round overlap at the service.
    sandbox.set_slowdown(milliseconds(100));
    sandbox.reset_max_in_flight();
    KvRequests& requests = kv->requests(most);
    // The record already holds the token check and the requests of an earlier pass; only those
    // from this index on belong to this one.
    const std::size_t before = sandbox.requests().size();
    for (int round = 0; round < 4; ++round) {
      for (std::size_t i = 0; i < most; ++i) requests.start_get(LOOKUP, sku("A-1"));
      finish_all(requests);
    }
    std::set<int> ports;
    const auto received = sandbox.requests();
    // The client's port stands for its connection, so the number of distinct ports is the number
    // of connections used. With three in flight, 12 requests must fit on at most 3 ports.
    for (std::size_t i = before; i < received.size(); ++i) ports.insert(received[i].remote_port);
    EXPECT_EQ(received.size() - before, 4 * most);
    EXPECT_LE(ports.size(), most);
    // Equality shows both sides: the limit was kept, and the requests really overlapped instead of
    // running one after another.
    EXPECT_EQ(sandbox.max_in_flight(), most);
  }
}

// Only a 2xx answer stores an image: a redirect is as much a failed upload
// as an error, and is not followed.
TEST_F(KvRequestsTest, AnUploadAnsweredWithAnythingBut2xxFails) {
  TempDir dir;
  const std::string image = dir.write("a.jpg", "jpeg bytes").string();
  KvRequests& requests = kv->requests(1);
  for (const int status : {200, 201, 204, 301, 302, 303, 304, 307, 400, 500}) {
    SCOPED_TRACE(status);
    if (status < 300) {
      sandbox.script_upload("17", sandbox::Script().succeed_with(status));
    } else {
      sandbox.script_upload("17", sandbox::Script().answer_with(status));
    }
    // Opened anew for each status, so that every upload reads the image from its first byte.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(image.c_str(), "rb"),
                                                         std::fclose);
    const Finished done = requests.wait_for(
        requests.start_patch_multipart("/api/v2/products/17/", {{"image", "a.jpg", file.get()}}));
    if (status < 300) {
      // The text after << is evaluated only when the expectation fails, so what() is read only
      // when there is an error.
      EXPECT_FALSE(done.error) << done.error->what();
      EXPECT_EQ(done.response.status, status);
      continue;
    }
    ASSERT_TRUE(done.error);
    EXPECT_EQ(done.error->failure(), Failure::status);
    EXPECT_EQ(done.error->status(), status);
    // The last request the sandbox saw is still the upload with its own status. Had a redirect
    // been followed, the request to its target would stand here.
    EXPECT_EQ(sandbox.requests().back().status, status);
  }
}

// The stall of one request is seen while another waits for its retry (the
// one started first, whose turn comes first in every check).
TEST_F(KvRequestsTest, AStallIsSeenWhileAnotherRequestWaitsForItsRetry) {
  ClientSettings settings = fast_settings();
  settings.stall_timeout = milliseconds(200);
  // Long enough that A-1 is still waiting for its retry when the stall of B-2 has to be noticed,
  // 200 ms after its transfer falls silent.
  settings.retry_waits = {std::chrono::seconds(30)};
  const auto own = signed_in_client(settings);
  sandbox.script_lookup("A-1", sandbox::Script().fail_first(1, 503));
  sandbox.script_lookup("B-2", sandbox::Script().delay_each(std::chrono::seconds(30)));
  KvRequests& requests = own->requests(2);
  requests.start_get(LOOKUP, sku("A-1"));
  // B-2 may start only once A-1 has failed and is waiting, and the first trace is the sign of
  // that. The polls are needed, since they are what moves the request on.
  ASSERT_TRUE(eventually(
      [&] {
        requests.poll(milliseconds(10));
        std::lock_guard lock(traces_mutex);
        return !traces.empty();
      },
      std::chrono::seconds(30)));
  requests.start_get(LOOKUP, sku("B-2"));
  // A-1's trace has the same wait and retry count but gives HTTP 503 as its reason, so the reason
  // at the end is what picks out B-2.
  const std::string stalled =
      "Retrying GET /api/v2/products/ in 30 s (retry 1 of 1): the transfer stalled";
  ASSERT_TRUE(eventually(
      [&] {
        requests.poll(milliseconds(10));
        std::lock_guard lock(traces_mutex);
        return std::ranges::any_of(traces,
                                   [&](const auto& line) { return line.starts_with(stalled); });
      },
      std::chrono::seconds(30)));
  // Seen from the service: A-1 is still waiting for its retry.
  EXPECT_EQ(requests_to(sandbox, "/api/v2/products/"), 2u);
  // Both requests now wait for retries 30 s away; cancelling ends them without sitting that out.
  requests.cancel_all();
}

// An answer sent twice leaves its copy on the idle connection; the next
// request never takes it for its own answer, and goes out on another
// connection instead.
TEST_F(KvRequestsTest, AnAnswerThatArrivesWhileNoRequestIsOutstandingIsNeverTaken) {
  TempDir dir;
  const std::string image = dir.write("a.jpg", "jpeg bytes").string();
  struct Case {
    const char* what;
    std::function<void(sandbox::SandboxServer&)> answer_twice;
    std::function<RequestId(KvRequests&, std::FILE*)> send;  // answered twice
    std::string path;                                        // of the request answered twice
  };
  const Case cases[] = {
      {"a lookup's answer",
       [](auto& service) { service.script_lookup("A-1", sandbox::Script().answer_twice()); },
       [](KvRequests& requests, std::FILE*) { return requests.start_get(LOOKUP, sku("A-1")); },
       LOOKUP},
      {"a lookup's 404",
       [](auto& service) {
         service.script_lookup("A-1", sandbox::Script().answer_with(404).answer_twice());
       },
       [](KvRequests& requests, std::FILE*) { return requests.start_get(LOOKUP, sku("A-1")); },
       LOOKUP},
      {"an upload's answer",
       [](auto& service) { service.script_upload("17", sandbox::Script().answer_twice()); },
       [](KvRequests& requests, std::FILE* file) {
         return requests.start_patch_multipart("/api/v2/products/17/", {{"image", "a.jpg", file}});
       },
       "/api/v2/products/17/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A service of its own for each case starts with an empty record, so the positions 0, 1 and 2
    // checked below are fixed.
    sandbox::SandboxServer service;
    fill_sandbox(service);
    c.answer_twice(service);
    service.start();
    const auto own = make_kv_server(service.url(), fast_settings());
    own->uat_login(UAT_TOKEN);
    KvRequests& requests = own->requests(1);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(image.c_str(), "rb"),
                                                         std::fclose);
    EXPECT_FALSE(requests.wait_for(c.send(requests, file.get())).error);
    // The copy goes out 10 ms after the answer, while nothing is asked.
    std::this_thread::sleep_for(milliseconds(200));
    // The lookup asks for another sku than the one answered twice, so a stale answer would give
    // itself away by its content. The unexpected bytes make the idle connection unfit, and the try
    // is stopped on it before the request goes out.
    const Finished next = requests.wait_for(requests.start_get(LOOKUP, sku("B-2")));
    ASSERT_FALSE(next.error) << next.error->what();
    EXPECT_EQ(next.response.status, 200);
    const auto results = nlohmann::json::parse(next.response.body)["results"];
    ASSERT_EQ(results.size(), 1u) << next.response.body;
    EXPECT_EQ(results[0]["sku"], "B-2");

    // What arrived: the token check and the request answered twice on one
    // connection, then the next request, once, on a new one.
    const auto received = service.requests();
    // Exactly three: the try stopped on the old connection never reached the service, so B-2 is
    // counted once.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].path, c.path);
    // The same port shows that the connection was kept alive after the token check, so it was the
    // one at hand for the next request as well.
    EXPECT_EQ(received[1].remote_port, received[0].remote_port);
    EXPECT_EQ(received[2].query_value("sku__exact"), "B-2");
    EXPECT_NE(received[2].remote_port, received[1].remote_port);
    EXPECT_EQ(received[2].status, 200);
  }
}

// A connection that carries no surprise is kept for the next request.
TEST_F(KvRequestsTest, ACleanConnectionIsKeptForTheNextRequest) {
  KvRequests& requests = kv->requests(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests.wait_for(requests.start_get(LOOKUP, sku("A-1"))).response.status, 200);
    std::this_thread::sleep_for(milliseconds(50));
  }
  const auto received = sandbox.requests();
  // The token check and three lookups. They share one port, so the sign-in's connection serves the
  // lookups too, even after the idle 50 ms between them.
  ASSERT_EQ(received.size(), 4u);
  for (const auto& request : received) EXPECT_EQ(request.remote_port, received[0].remote_port);
}

TEST_F(KvRequestsTest, AServiceGoneOrACancelEndsEveryRequest) {
  struct Case {
    const char* what;
    bool stop_service;
    Failure failure;
  };
  for (const Case c :
       {Case{"gone", true, Failure::unreachable}, Case{"cancelled", false, Failure::cancelled}}) {
    SCOPED_TRACE(c.what);
    // Declared before the client, whose settings hold a reference to it, so it is destroyed after
    // the client.
    std::atomic<bool> cancel = false;
    ClientSettings settings = fast_settings();
    settings.cancel_requested = [&] { return cancel.load(); };
    auto own = client(settings);
    own->uat_login(UAT_TOKEN);
    // Set only after the sign-in, whose token check would otherwise be held for 30 s too.
    sandbox.set_slowdown(std::chrono::seconds(30));
    KvRequests& requests = own->requests(3);
    for (int i = 0; i < 3; ++i) requests.start_get(LOOKUP, sku("A-1"));
    // Nothing moves but in a poll; the service holds every answer meanwhile.
    ASSERT_TRUE(eventually(
        [&] {
          EXPECT_TRUE(requests.poll(milliseconds(10)).finished.empty());
          return sandbox.max_in_flight() >= 3;
        },
        std::chrono::seconds(30)));
    if (c.stop_service) {
      sandbox.stop();
    } else {
      cancel = true;
    }
    // Held answers would take 30 s, so the requests have to end through the stop or the cancel:
    // the first leaves them unreachable once their retries are used up, the second reports them
    // cancelled.
    const Outcome outcome = finish_all(requests);
    ASSERT_EQ(outcome.finished.size(), 3u);
    for (const Finished& done : outcome.finished) {
      ASSERT_TRUE(done.error);
      EXPECT_EQ(done.error->failure(), c.failure);
    }
    // The sandbox is shared by both passes, so the delay is lifted and a stopped service started
    // again before the next client signs in.
    sandbox.set_slowdown(milliseconds(0));
    if (c.stop_service) sandbox.start();
  }
}

}  // namespace
}  // namespace orvelle::service
