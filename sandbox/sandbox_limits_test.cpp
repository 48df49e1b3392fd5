// The sandbox command under clients that send far more than a request
// should hold: what it answers, and that its memory stays bounded.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_connection.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

namespace orvelle::sandbox {
namespace {

using orvelle::test_support::answer_status;
using orvelle::test_support::RawConnection;
using orvelle::test_support::RepeatedPieces;
using orvelle::test_support::SandboxProcess;
using orvelle::test_support::TempDir;

constexpr const char* TOKEN = "tok-0123456789abcdef";
constexpr std::size_t PIECE = 64 * 1024;
// 2^30 / 65536 = 16384 pieces, which add up to exactly the 1073741824 bytes that GIB_LENGTH
// announces.
constexpr std::size_t GIB_OF_PIECES = (std::size_t{1} << 30) / PIECE;
// Far above what the sandbox needs to hold the largest request it takes,
// and far below the gigabyte each case sends.
constexpr std::size_t PEAK_MEMORY_BOUND = 200 * 1024 * 1024;

std::string filler(char c) { return std::string(PIECE, c); }

std::string as_chunk(const std::string& bytes) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

// Each header passed in must bring its own line end, since the one added last makes the empty line
// that closes the head.
std::string request(const std::string& request_line, const std::string& headers) {
  return request_line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

const std::string AUTHORIZED = std::string("Authorization: Token ") + TOKEN + "\r\n";
const std::string UPLOAD = "PATCH /api/v2/products/17/";
const std::string FORM = "Content-Type: multipart/form-data; boundary=b\r\n";
const std::string GIB_LENGTH = "Content-Length: 1073741824\r\n";
const std::string CHUNKED = "Transfer-Encoding: chunked\r\n";
const std::string PART_HEAD =
    "--b\r\nContent-Disposition: form-data; name=\"image\"; filename=\"a.jpg\"\r\n"
    "Content-Type: image/jpeg\r\n\r\n";

// A sandbox with product 17 and a store, that takes TOKEN.
class SandboxLimits : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the folder exists before the sandbox
  // is given paths in it, and the sandbox goes before the folder does.
  TempDir dir;
  std::filesystem::path store = dir / "store";
  SandboxProcess sandbox{{"--products",
                          dir.write("products.json", R"([{"sku": "A-1", "id": 17}])").string(),
                          "--store", store.string(), "--token", TOKEN, "--quiet"}};
};

TEST_F(SandboxLimits, AnswersAGigabyteOfRequestWithoutHoldingIt) {
  ASSERT_GT(sandbox.port(), 0);

  struct Case {
    const char* name;
    RepeatedPieces pieces;
    int status;
  };
  const Case cases[] = {
      {"an upload without a token",
       {{request(UPLOAD, FORM + GIB_LENGTH), 1}, {filler('x'), GIB_OF_PIECES}},
       403},
      {"an upload waiting to be told to continue, without a token",
       {{request(UPLOAD, FORM + GIB_LENGTH + "Expect: 100-continue\r\n"), 1},
        {filler('x'), GIB_OF_PIECES}},
       403},
      {"a chunked upload without a token",
       {{request(UPLOAD, FORM + CHUNKED), 1}, {as_chunk(filler('x')), GIB_OF_PIECES}},
       403},
      {"an upload without length or chunks, without a token",
       {{request(UPLOAD, FORM), 1}, {filler('x'), GIB_OF_PIECES}},
       403},
      {"a lookup with a body, without a token",
       {{request("GET /api/v2/products/?sku__exact=A-1", GIB_LENGTH), 1},
        {filler('x'), GIB_OF_PIECES}},
       403},
      {"a sign-in",
       {{request("POST /api/v2/auth/login/", "Content-Type: application/json\r\n" + GIB_LENGTH), 1},
        {filler(' '), GIB_OF_PIECES}},
       413},
      {"a chunked sign-in",
       {{request("POST /api/v2/auth/login/", "Content-Type: application/json\r\n" + CHUNKED), 1},
        {as_chunk(filler(' ')), GIB_OF_PIECES}},
       413},
      {"a sign-in without length or chunks",
       {{request("POST /api/v2/auth/login/", "Content-Type: application/json\r\n"), 1},
        {filler(' '), GIB_OF_PIECES}},
       413},
      {"an upload without length or chunks, with a token",
       {{request(UPLOAD, AUTHORIZED + FORM), 1}, {filler('x'), GIB_OF_PIECES}},
       413},
      {"an upload waiting to be told to continue, with a token",
       {{request(UPLOAD, AUTHORIZED + FORM + GIB_LENGTH + "Expect: 100-continue\r\n"), 1},
        {filler('x'), GIB_OF_PIECES}},
       413},
      {"an upload with a token",
       {{request(UPLOAD, AUTHORIZED + FORM + GIB_LENGTH), 1}, {filler('x'), GIB_OF_PIECES}},
       413},
      {"a chunked upload with a token",
       {{request(UPLOAD, AUTHORIZED + FORM + CHUNKED), 1},
        {as_chunk(PART_HEAD), 1},
        {as_chunk(filler('x')), GIB_OF_PIECES}},
       413},
      {"header lines without end",
       {{"GET /api/v2/products/ HTTP/1.1\r\n", 1},
        {"X-Filler: " + std::string(88, 'h') + "\r\n", (std::size_t{1} << 30) / 100}},
       431},
      {"one header line without end",
       {{"GET /api/v2/products/ HTTP/1.1\r\nX-Filler: ", 1}, {filler('h'), GIB_OF_PIECES}},
       431},
      {"a request line without end",
       {{"GET /api/v2/products/?sku__exact=", 1}, {filler('a'), GIB_OF_PIECES}},
       414},
  };
  for (const Case& c : cases) {
    RawConnection connection(sandbox.port());
    const std::size_t sent = connection.send_until_answered(c.pieces);
    const std::string answer = connection.read_to_end(std::chrono::seconds(30));
    EXPECT_EQ(answer_status(answer), c.status) << c.name << ", after " << sent << " bytes";
    EXPECT_LT(sent, std::size_t{1} << 29) << c.name << ": the sandbox read on";
  }

  EXPECT_LT(orvelle::test_support::peak_memory(sandbox.process().pid()), PEAK_MEMORY_BOUND);
  EXPECT_FALSE(std::filesystem::exists(store / "17"));
  // Still serving.
  RawConnection lookup(sandbox.port());
  ASSERT_TRUE(lookup.send(request("GET /api/v2/products/?sku__exact=A-1", AUTHORIZED)));
  EXPECT_EQ(answer_status(lookup.read_to_end(std::chrono::milliseconds(500))), 200);
  EXPECT_EQ(sandbox.stop().status, 0);
}

// Many large sign-ins at once, without a token, are each refused after
// little of their body: together they cost the sandbox little memory.
TEST_F(SandboxLimits, SignInsOfTenMebibytesSideBySideAreRefusedWithoutBeingHeld) {
  ASSERT_GT(sandbox.port(), 0);
  constexpr std::size_t TEN_MIB_OF_PIECES = 10 * 1024 * 1024 / PIECE;
  const std::string sign_in = "POST /api/v2/auth/login/";
  const std::string json = "Content-Type: application/json\r\n";
  const RepeatedPieces framings[] = {
      {{request(sign_in, json + "Content-Length: 10485760\r\n"), 1},
       {filler(' '), TEN_MIB_OF_PIECES}},
      {{request(sign_in, json + CHUNKED), 1}, {as_chunk(filler(' ')), TEN_MIB_OF_PIECES}},
  };
  for (const RepeatedPieces& pieces : framings) {
    std::vector<std::thread> clients;
    std::vector<int> statuses(64);
    std::vector<std::size_t> sent(64);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      clients.emplace_back([&, i] {
        RawConnection connection(sandbox.port());
        sent[i] = connection.send_until_answered(pieces);
        statuses[i] = answer_status(connection.read_to_end(std::chrono::seconds(30)));
      });
    }
    for (std::thread& client : clients) client.join();
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      EXPECT_EQ(statuses[i], 413);
      EXPECT_LT(sent[i], 10u * 1024 * 1024) << "the sandbox read on";
    }
  }
  EXPECT_LT(orvelle::test_support::peak_memory(sandbox.process().pid()), PEAK_MEMORY_BOUND);
  EXPECT_EQ(sandbox.stop().status, 0);
}

// An image of the largest size the service takes is stored; one byte more
// is refused, and nothing of it reaches the store.
TEST_F(SandboxLimits, TakesImagesUpToTenMebibytes) {
  ASSERT_GT(sandbox.port(), 0);
  // The line end before --b-- belongs to the boundary and not to the image, so it must not count
  // in the stored size.
  const std::string end = "\r\n--b--\r\n";
  constexpr std::size_t LIMIT = 10 * 1024 * 1024;

  struct Case {
    std::size_t image_size;
    int status;
  };
  // The refused size goes first: after the accepted one a.jpg would exist, and the check that
  // nothing was stored would fail.
  for (const Case c : {Case{LIMIT + 1, 413}, Case{LIMIT, 200}}) {
    // The form's own lines count in the body but not in the image, so the accepted request
    // announces slightly more than 10 MiB.
    const std::size_t body_size = PART_HEAD.size() + c.image_size + end.size();
    RawConnection connection(sandbox.port());
    // 160 pieces of 65536 bytes make 10485760, the limit; the single x is sent once for LIMIT + 1
    // and zero times for LIMIT.
    connection.send_until_answered(
        {{request(UPLOAD, AUTHORIZED + FORM + "Content-Length: " + std::to_string(body_size) +
                              "\r\nConnection: close\r\n"),
          1},
         {PART_HEAD, 1},
         {filler('x'), LIMIT / PIECE},
         {"x", c.image_size - LIMIT},
         {end, 1}});
    EXPECT_EQ(answer_status(connection.read_to_end(std::chrono::seconds(30))), c.status)
        << c.image_size;
    if (c.status == 413) {
      EXPECT_FALSE(std::filesystem::exists(store / "17" / "a.jpg"));
    }
  }
  EXPECT_EQ(std::filesystem::file_size(store / "17" / "a.jpg"), LIMIT);
  EXPECT_EQ(sandbox.stop().status, 0);
}

}  // namespace
}  // namespace orvelle::sandbox
