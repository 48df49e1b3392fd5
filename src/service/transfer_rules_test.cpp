/*
 * Checks the time a request is allowed and the class a failed transfer falls into. The first test
 * covers rounding and saturation of the deadline, the second maps libcurl codes to connection,
 * answer or setup. Both call plain functions, without any transfer.
 */
#include "service/transfer_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvelle::service {
namespace {

using std::chrono::milliseconds;

TEST(TransferRules, AnUploadHasItsBodysTimeOnTopOfTheDeadline) {
  const ClientSettings settings;  // 120 s, and 64 KiB/s for an upload's body
  constexpr auto MOST = milliseconds(std::numeric_limits<milliseconds::rep>::max());
  struct Case {
    std::uint64_t bytes;
    milliseconds deadline;
  };
  // 10 MiB at 64 KiB/s take 160 seconds. One byte more leaves a remainder of 1, and (1 * 1000 +
  // 65535) / 65536 rounds it up to 1 ms.
  const Case cases[] = {
      {0, milliseconds(120'000)},
      {1, milliseconds(120'001)},  // rounded up to a whole millisecond
      {64 * 1024, milliseconds(121'000)},
      {10 * 1024 * 1024, milliseconds(120'000 + 160'000)},
      {10 * 1024 * 1024 + 1, milliseconds(120'000 + 160'001)},
  };
  for (const Case& c : cases) EXPECT_EQ(request_deadline(settings, c.bytes), c.deadline) << c.bytes;

  ClientSettings short_deadline;
  short_deadline.request_deadline = milliseconds(300);
  short_deadline.upload_bytes_per_second = 1000;
  EXPECT_EQ(request_deadline(short_deadline), milliseconds(300));
  // 2500 bytes at 1000 per second are 2 whole seconds and 500 ms, on top of the base of 300 ms.
  EXPECT_EQ(request_deadline(short_deadline, 2500), milliseconds(2800));
  short_deadline.upload_bytes_per_second = 1;
  // The body alone needs more seconds than milliseconds can express, so the result saturates
  // before anything is multiplied.
  EXPECT_EQ(request_deadline(short_deadline, std::numeric_limits<std::uint64_t>::max()), MOST);
  short_deadline.request_deadline = MOST;
  // Here the body's time is small, but adding it to a base already at the maximum would overflow.
  EXPECT_EQ(request_deadline(short_deadline, 2500), MOST);
}

TEST(TransferRules, AnAnswerThatCannotBeUsedIsNotBlamedOnTheNetwork) {
  // A handshake that fails counts as connection and may be tried again, while a certificate that
  // fails verification counts as setup.
  const std::pair<CURLcode, TransferFault> cases[] = {
      {CURLE_COULDNT_CONNECT, TransferFault::connection},
      {CURLE_OPERATION_TIMEDOUT, TransferFault::connection},
      {CURLE_RECV_ERROR, TransferFault::connection},
      {CURLE_GOT_NOTHING, TransferFault::connection},
      {CURLE_SSL_CONNECT_ERROR, TransferFault::connection},
      // Headers past libcurl's limit, and running out of memory.
      {CURLE_OUT_OF_MEMORY, TransferFault::answer},
      // A body past its cap, or an append that failed.
      {CURLE_WRITE_ERROR, TransferFault::answer},
      {CURLE_WEIRD_SERVER_REPLY, TransferFault::answer},
      {CURLE_BAD_CONTENT_ENCODING, TransferFault::answer},
      {CURLE_PEER_FAILED_VERIFICATION, TransferFault::setup},
      {CURLE_URL_MALFORMAT, TransferFault::setup},
  };
  for (const auto& [code, fault] : cases) {
    EXPECT_EQ(classify_transfer_error(code), fault) << curl_easy_strerror(code);
  }
}

}  // namespace
}  // namespace orvelle::service
