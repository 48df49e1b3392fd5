#include "support/proxy_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace orvelle::test_support {
namespace {

constexpr int START_TRIES = 5;

// The path of an installed program, found as a shell finds it; empty when
// there is none.
std::string program_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A socket bound to the loopback port, or connected to it; -1 when that
// fails.
int loopback_socket(int port, bool bound) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if ((bound ? bind(fd, raw, sizeof address) : connect(fd, raw, sizeof address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A port that is free now: the kernel's pick for a socket bound to port 0.
// These programs take their port only from the command line or their
// configuration, so it is handed over; should another process take it
// first, the start is tried again with another.
int free_loopback_port() {
  const int fd = loopback_socket(0, true);
  if (fd < 0) return 0;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int found = getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return found == 0 ? ntohs(address.sin_port) : 0;
}

std::string scheme_of(ProxyProcess::Kind kind) {
  switch (kind) {
    case ProxyProcess::Kind::http:
      return "http";
    case ProxyProcess::Kind::https:
      return "https";
    case ProxyProcess::Kind::socks5:
      return "socks5";
  }
  return {};
}

void stop(std::unique_ptr<ChildProcess>& child) {
  if (!child) return;
  child->send_signal(SIGTERM);
  child->wait(std::chrono::seconds(10));
  child.reset();
}

}  // namespace

std::string ProxyProcess::missing_program(Kind kind) {
  std::vector<std::string> programs;
  if (kind == Kind::http || kind == Kind::https) programs.emplace_back("tinyproxy");
  if (kind == Kind::https) programs.emplace_back("socat");
  if (kind == Kind::socks5) programs.emplace_back("microsocks");
  for (const auto& program : programs) {
    if (program_path(program).empty()) return program;
  }
  return {};
}

ProxyProcess::ProxyProcess(Options options) {
  int tinyproxy_port = 0;
  if (options.kind != Kind::socks5) {
    tinyproxy_port = start_program(
        [&](int port) {
          std::string config = "Port " + std::to_string(port) + "\nListen 127.0.0.1\n";
          config += "Timeout 30\nMaxClients 100\nAllow 127.0.0.1\nLogLevel Connect\n";
          config += "LogFile \"" + (dir_ / "proxy.log").string() + "\"\n";
          config += "ViaProxyName \"" + options.name + "\"\n";
          if (!options.user.empty()) {
            config += "BasicAuth " + options.user + " " + options.password + "\n";
          }
          dir_.write("proxy.conf", config);
          return std::vector<std::string>{program_path("tinyproxy"), "-d", "-c",
                                          (dir_ / "proxy.conf").string()};
        },
        tinyproxy_);
  }
  switch (options.kind) {
    case Kind::http:
      port_ = tinyproxy_port;
      break;
    case Kind::https:
      port_ = start_program(
          [&](int port) {
            return std::vector<std::string>{program_path("socat"),
                                            "OPENSSL-LISTEN:" + std::to_string(port) +
                                                ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                                                options.tls_certificate.string() +
                                                ",key=" + options.tls_private_key.string(),
                                            "TCP:127.0.0.1:" + std::to_string(tinyproxy_port)};
          },
          front_);
      break;
    case Kind::socks5:
      port_ = start_program(
          [&](int port) {
            std::vector<std::string> argv = {program_path("microsocks"), "-i", "127.0.0.1", "-p",
                                             std::to_string(port)};
            if (!options.user.empty()) {
              argv.insert(argv.end(), {"-u", options.user, "-P", options.password});
            }
            return argv;
          },
          front_);
      break;
  }
  EXPECT_NE(port_, 0) << "the " << scheme_of(options.kind) << " proxy did not start";
  url_ = scheme_of(options.kind) + "://127.0.0.1:" + std::to_string(port_);
}

ProxyProcess::~ProxyProcess() {
  stop(front_);
  stop(tinyproxy_);
}

int ProxyProcess::start_program(const std::function<std::vector<std::string>(int)>& argv_for,
                                std::unique_ptr<ChildProcess>& child) {
  for (int attempt = 0; attempt < START_TRIES; ++attempt) {
    const int port = free_loopback_port();
    child = std::make_unique<ChildProcess>(argv_for(port), "", dir_.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool running = true;
    while (running && std::chrono::steady_clock::now() < deadline) {
      if (const int fd = loopback_socket(port, false); fd >= 0) {
        close(fd);
        return port;
      }
      running = child->read_output(std::chrono::milliseconds(10));
    }
    stop(child);
  }
  return 0;
}

std::vector<std::string> ProxyProcess::requests() const {
  std::vector<std::string> requests;
  const auto log = dir_ / "proxy.log";
  if (!std::filesystem::exists(log)) return requests;
  std::istringstream lines(TempDir::read(log));
  const std::string mark = "Request (file descriptor ";
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(mark);
    if (at == std::string::npos) continue;
    const auto start = line.find("): ", at);
    if (start != std::string::npos) requests.push_back(line.substr(start + 3));
  }
  return requests;
}

}  // namespace orvelle::test_support
