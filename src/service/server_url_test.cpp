#include <gtest/gtest.h>

#include "service/kv_server.h"

namespace orvelle::service {
namespace {

TEST(ServerUrl, FormsTheBaseAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"api.korvane.example", "https://api.korvane.example"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://host/base//", "https://host/base"},
      {"host:8443", "https://host:8443"},
  };
  for (const auto& [text, url] : cases) EXPECT_EQ(server_url_for(text), url) << text;
}

}  // namespace
}  // namespace orvelle::service
