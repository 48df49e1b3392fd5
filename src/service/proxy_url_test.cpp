#include "service/proxy_url.h"

#include <gtest/gtest.h>

#include <utility>

namespace orvelle::service {
namespace {

TEST(ProxyUrl, GivesLibcurlTheSchemeInLowerCaseAndHttpWhenThereIsNone) {
  const std::pair<const char*, const char*> cases[] = {
      {"proxy.example:3128", "http://proxy.example:3128"},
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"HTTPS://Proxy.Example", "https://Proxy.Example"},
      {"Socks5h://me:Secret@[::1]:1080/", "socks5h://me:Secret@[::1]:1080/"},
  };
  for (const auto& [text, url] : cases) EXPECT_EQ(proxy_url_for(text), url) << text;
}

TEST(ProxyUrl, ATextThatNamesNoProxyIsRefusedWithItsPasswordHidden) {
  const std::pair<const char*, const char*> cases[] = {
      {"proxy.example:3128", ""},
      {"http://me:secret@127.0.0.1:3128/", ""},
      {"HTTPS://proxy.example", ""},
      {"socks5://127.0.0.1:1080", ""},
      {"socks5h://me:secret@[::1]:1080", ""},
      {"127.0.0.1 3128", "the proxy \"127.0.0.1 3128\" holds a space"},
      {"http://me:se cret@host", "the proxy \"http://me:***@host\" holds a space"},
      {"host\n", "the proxy holds a control character"},
      {"ftp://host", "the proxy \"ftp://host\" is not http://, https://, socks5:// or socks5h://"},
      {"socks4://host", "the proxy \"socks4://host\" is not http://"},
      {"http://me:secret@host/path",
       "the proxy \"http://me:***@host/path\" holds more than a scheme, a host and a port"},
      {"host:3128?x=1", "the proxy \"host:3128?x=1\" holds more than"},
      {"host#top", "the proxy \"host#top\" holds more than"},
      // libcurl's own reason follows.
      {"", "the proxy \"\" is no address: "},
      {"http://", "the proxy \"http://\" is no address: "},
      {"socks5://me:secret@:1080", "the proxy \"socks5://me:***@:1080\" is no address: "},
      {"host:port", "the proxy \"host:port\" is no address: "},
  };
  for (const auto& [text, problem] : cases) {
    const std::string found = proxy_text_problem(text);
    if (*problem == '\0') {
      EXPECT_EQ(found, "") << text;
    } else {
      EXPECT_TRUE(found.starts_with(problem)) << text << ": " << found;
    }
    EXPECT_EQ(found.find("secret"), std::string::npos) << found;
  }
}

}  // namespace
}  // namespace orvelle::service
