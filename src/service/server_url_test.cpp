/*
 * Checks how the server text a user gives becomes a base address, and which texts are turned down
 * with which message. Both tests are tables run through string functions, so no connection is
 * made.
 */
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
      // The scheme is recognised in any case, and written in lower case.
      {"HTTP://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"Https://host", "https://host"},
      {"httpx://host", "https://httpx://host"},
  };
  for (const auto& [text, url] : cases) EXPECT_EQ(server_url_for(text), url) << text;
}

TEST(ServerUrl, ATextWithASpaceOrWithoutAHostNamesNoServer) {
  const std::pair<const char*, const char*> cases[] = {
      {"api.korvane.example", ""},
      {"http://127.0.0.1:8080/base", ""},
      {"user@host:8443", ""},
      {"[::1]:8080", ""},
      {"http://[::1]", ""},
      {"127.0.0.1 8080", "the server \"127.0.0.1 8080\" holds a space"},
      {" http://127.0.0.1", "the server \" http://127.0.0.1\" holds a space"},
      {"host\t", "the server holds a control character"},
      {"", "the server \"\" names no host"},
      {"http://", "the server \"http://\" names no host"},
      {"HTTPS:///base", "the server \"HTTPS:///base\" names no host"},
      {":8080", "the server \":8080\" names no host"},
      {"http://user@:80/", "the server \"http://***@:80/\" names no host"},
      // libcurl's own reason follows.
      {"host:http", "the server \"host:http\" is no address: "},
      {"http://[::1", "the server \"http://[::1\" is no address: "},
  };
  for (const auto& [text, problem] : cases) {
    const std::string found = server_text_problem(text);
    if (*problem == '\0') {
      EXPECT_EQ(found, "") << text;
    } else {
      // Only the start is compared, because the wording that libcurl adds at the end can differ
      // between its versions.
      EXPECT_TRUE(found.starts_with(problem)) << text << ": " << found;
    }
  }
}

}  // namespace
}  // namespace orvelle::service
