#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace orvelle::test_support {

// A real proxy from Debian's packages, started as a child process on a free
// loopback port with a configuration of its own in a folder of its own, and
// stopped with the test; nothing of it outlives the test or listens on a
// fixed port.
// - http: tinyproxy, which forwards plain HTTP requests (adding its Via
//   header, "1.1 NAME (tinyproxy/…)") and tunnels CONNECT to HTTPS;
// - https: the same behind socat, which speaks TLS to the client with the
//   given certificate, so that the proxy is reached over TLS;
// - socks5: microsocks.
class ProxyProcess {
 public:
  enum class Kind { http, https, socks5 };

  struct Options {
    Kind kind = Kind::http;
    // The name in the Via header (http and https).
    std::string name = "test-proxy";
    // When not empty, the proxy lets only this user through.
    std::string user;
    std::string password;
    // The certificate and key that an https proxy shows (PEM files).
    std::filesystem::path tls_certificate;
    std::filesystem::path tls_private_key;
  };

  // The program a kind needs that is not installed, or empty when all are.
  static std::string missing_program(Kind kind);

  // Starts the proxy and waits until it takes connections; the test fails
  // when it does not.
  explicit ProxyProcess(Options options);
  ~ProxyProcess();
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  // "http://127.0.0.1:PORT" (https://, socks5://), without credentials.
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  // The requests an http or https proxy was asked to make, as its log shows
  // their lines: "GET http://127.0.0.1:5000/api/v2/auth/me/ HTTP/1.1",
  // "CONNECT 127.0.0.1:5000 HTTP/1.1".
  std::vector<std::string> requests() const;

 private:
  // Starts the program that argv_for(port) gives on a free port, into
  // child, and waits until that port takes connections. Returns the port;
  // 0 when every try ended first (another process had the port) or it never
  // took one.
  int start_program(const std::function<std::vector<std::string>(int)>& argv_for,
                    std::unique_ptr<ChildProcess>& child);

  TempDir dir_;
  std::unique_ptr<ChildProcess> tinyproxy_;
  std::unique_ptr<ChildProcess> front_;  // socat or microsocks
  std::string url_;
  int port_ = 0;
};

}  // namespace orvelle::test_support
