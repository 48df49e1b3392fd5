#include "util/url_credentials.h"

#include <gtest/gtest.h>

namespace orvelle::util {
namespace {

TEST(MaskUrlCredentials, HidesThePasswordOfAnAddress) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"http://me:secret@host", "http://me:***@host"},
      {"https://me:secret@127.0.0.1:8443/api/", "https://me:***@127.0.0.1:8443/api/"},
      {"me:secret@host", "me:***@host"},
      {"HTTP://me:secret@host", "HTTP://me:***@host"},
      {"http://me:p@ss:w/rd?#@host", "http://me:***@host"},
      {"http://me:@host", "http://me:***@host"},
      {"http://token-only@host", "http://***@host"},
      {"http://@host", "http://***@host"},
      {"http://host", "http://host"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"api.korvane.example", "api.korvane.example"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_url_credentials(c.url), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace orvelle::util
