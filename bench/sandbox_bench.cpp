// What the sandbox itself costs, measured on orvelle-sandbox as a child
// process of its own:
//
//   orvelle_sandbox_bench cpu [--connections N...] [--gib G] [--sandbox PATH]
//     CPU seconds the sandbox spends per GB of uploads it receives, with N
//     clients uploading side by side (default 1 and 8; 2 GiB each time).
//     The clients write ready-made requests on raw sockets, so that what
//     limits the rate is the sandbox.
//
//   orvelle_sandbox_bench memory [--sandbox PATH]
//     The sandbox's peak resident memory under hostile clients without a
//     token: 256 sign-in bodies sent a byte every 3 s (until the sandbox
//     closes them, or 40 s), and 64 sign-in bodies of 10 MiB side by side
//     (announced, then chunked). Each in a sandbox of its own.
//
// --sandbox names another build of orvelle-sandbox, such as an older one,
// to compare.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/sandbox_process.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both the sandbox is started with this token and the uploads carry it; the sign-in requests of
// the memory runs send none.
constexpr const char* TOKEN = "bench-token-0123456789";
constexpr std::size_t IMAGE_BYTES = 8 * 1024 * 1024;
constexpr std::size_t PIECE = 64 * 1024;

// utime + stime of a process from /proc, in seconds.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses and may itself hold spaces or parentheses,
  // so counting starts after the last ')'. Skipping ") " makes the first field read number 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 s.
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// VmHWM: the peak resident memory of a process, in MiB.
double peak_memory_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is in kB after some blanks; stod skips the blanks and stops before the unit. 20480
    // kB gives 20 MiB.
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the sandbox");
  }
  return fd;
}

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// A send may take only part of the bytes, so the rest is offered again until none is left. With
// MSG_NOSIGNAL a connection closed by the sandbox shows as false instead of a SIGPIPE that would
// end the benchmark.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one answer with a Content-Length; returns its status, or 0.
int read_answer(int fd, std::string& pending) {
  char buffer[16 * 1024];
  while (true) {
    // pending belongs to the caller and lives as long as the connection, so bytes received beyond
    // one answer are looked at first in the next call.
    const std::size_t head_end = pending.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::size_t length_at = pending.find("Content-Length: ");
      // A match beyond the head is part of the body, and no match is npos; both fail the
      // comparison and count as length 0.
      const std::size_t length =
          length_at < head_end ? std::stoul(pending.substr(length_at + 16)) : 0;
      // With the blank line found at 80 and a length of 20, the answer is complete at 80 + 4 + 20
      // = 104 bytes; until then more is received.
      if (pending.size() >= head_end + 4 + length) {
        // The status follows "HTTP/1.1 ", which is 9 characters long.
        const int status = std::stoi(pending.substr(9, 3));
        pending.erase(0, head_end + 4 + length);
        return status;
      }
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// Each connection count gets a new sandbox and the same number of uploads, so the printed rows
// differ only in how many clients share the work.
void measure_cpu(const std::vector<std::size_t>& connection_counts, double gib,
                 const std::string& binary, const std::filesystem::path& products) {
  const std::string part_head =
      "--b\r\nContent-Disposition: form-data; name=\"image\"; filename=\"a.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n";
  const std::string body = part_head + std::string(IMAGE_BYTES, 'x') + "\r\n--b--\r\n";
  // Head and body are joined once, before any clock starts, and all client threads send this one
  // string without changing it.
  const std::string request = "PATCH /api/v2/products/17/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              std::string("Authorization: Token ") + TOKEN +
                              "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  // The fraction is dropped: 2 GiB holds 256 images of 8 MiB, but the request's head and part
  // lines make it 255 uploads.
  const auto uploads = static_cast<std::size_t>(gib * 1024 * 1024 * 1024 /
                                                static_cast<double>(request.size()));
  std::printf("%11s %8s %8s %8s %12s\n", "connections", "GB", "wall s", "GB/s", "CPU s per GB");
  for (const std::size_t connections : connection_counts) {
    const orvelle::bench::SandboxProcess service(products, TOKEN, {}, binary);
    const int port = port_of(service.url());
    // The clients draw uploads from this common counter, so a fast one does more of them. At the
    // end each client may take it one below zero, which is why it is signed.
    std::atomic<long long> left = static_cast<long long>(uploads);
    std::atomic<bool> failed = false;
    // Read once the sandbox listens, so that the cost of its start is subtracted below.
    const double cpu_before = process_cpu_seconds(service.pid());
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < connections; ++c) {
      clients.emplace_back([&] {
        const int fd = connect_to(port);
        std::string pending;
        // fetch_sub returns the value before the subtraction: 1 is the last upload, 0 ends the
        // loop. A failure in one client stops the others before their next upload.
        while (left.fetch_sub(1) > 0 && !failed) {
          if (!send_all(fd, request) || read_answer(fd, pending) != 200) failed = true;
        }
        ::close(fd);
      });
    }
    for (std::thread& client : clients) client.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // This needs the sandbox still running, since its /proc entry goes away once service is
    // destroyed at the end of the pass.
    const double cpu = process_cpu_seconds(service.pid()) - cpu_before;
    if (failed) throw std::runtime_error("an upload was not answered 200");
    // GB here is 10^9 bytes, unlike the GiB of the option: 255 uploads are about 2.14 GB.
    const double gb = static_cast<double>(uploads * request.size()) / 1e9;
    std::printf("%11zu %8.2f %8.2f %8.2f %12.2f\n", connections, gb, wall, gb / wall, cpu / gb);
    std::fflush(stdout);
  }
}

// 256 sign-ins announcing 16 KiB, each sent a byte every 3 s.
void trickled_sign_ins(int port) {
  constexpr std::size_t CLIENTS = 256;
  const std::string head =
      "POST /api/v2/auth/login/ HTTP/1.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 16384\r\n\r\n";
  std::vector<int> fds;
  for (std::size_t i = 0; i < CLIENTS; ++i) {
    fds.push_back(connect_to(port));
    send_all(fds.back(), head);
  }
  std::vector<bool> open(CLIENTS, true);
  const auto start = Clock::now();
  std::size_t still_open = CLIENTS;
  // Rounds start at about 0, 3, ... 39 s, so a client sends some 14 of its 16384 bytes and no body
  // is ever completed.
  while (still_open > 0 && Clock::now() - start < std::chrono::seconds(40)) {
    for (std::size_t i = 0; i < CLIENTS; ++i) {
      if (!open[i]) continue;
      pollfd ready{fds[i], POLLIN, 0};
      // A timeout of 0 makes poll only look. Anything to read, be it an answer or the end of the
      // connection, counts as closed, as does a failed send.
      if (::poll(&ready, 1, 0) > 0 || !send_all(fds[i], " ")) {
        open[i] = false;
        --still_open;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  std::printf("  trickled sign-ins: %zu of %zu answered and closed after %.0f s\n",
              CLIENTS - still_open, CLIENTS,
              std::chrono::duration<double>(Clock::now() - start).count());
  // Descriptors are kept until here, even those the sandbox has finished with.
  for (const int fd : fds) ::close(fd);
}

// 64 sign-ins of 10 MiB side by side.
void large_sign_ins(int port, bool chunked) {
  std::string head =
      "POST /api/v2/auth/login/ HTTP/1.1\r\nContent-Type: application/json\r\n" +
      std::string(chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: 10485760\r\n\r\n");
  char size_line[16];
  // Chunk sizes are written in hexadecimal: 65536 becomes "10000".
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", PIECE);
  const std::string piece = chunked ? size_line + std::string(PIECE, ' ') + "\r\n"
                                    : std::string(PIECE, ' ');
  std::vector<std::thread> clients;
  std::atomic<std::size_t> refused = 0;
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&] {
      const int fd = connect_to(port);
      bool going = send_all(fd, head);
      // 160 pieces of 64 KiB make exactly the 10485760 bytes announced.
      for (std::size_t sent = 0; going && sent < 10 * 1024 * 1024; sent += PIECE) {
        pollfd ready{fd, POLLIN, 0};
        // Sending stops as soon as the sandbox answers or closes, so a refusal can come before the
        // whole body is sent.
        going = ::poll(&ready, 1, 0) == 0 && send_all(fd, piece);
      }
      std::string pending;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 12 && std::string_view(buffer, 12) == "HTTP/1.1 413") ++refused;
      ::close(fd);
    });
  }
  for (std::thread& client : clients) client.join();
  std::printf("  %s sign-ins of 10 MiB: %zu of 64 refused 413\n",
              chunked ? "chunked" : "announced", refused.load());
}

// VmHWM never falls during a process's life, so each scenario needs its own sandbox. The peak must
// be read inside the block, whose end stops the process.
void measure_memory(const std::string& binary, const std::filesystem::path& products) {
  {
    const orvelle::bench::SandboxProcess service(products, TOKEN, {}, binary);
    trickled_sign_ins(port_of(service.url()));
    std::printf("peak memory, trickled sign-ins: %.1f MiB\n", peak_memory_mib(service.pid()));
  }
  {
    const orvelle::bench::SandboxProcess service(products, TOKEN, {}, binary);
    large_sign_ins(port_of(service.url()), false);
    // This runs in the same sandbox as the announced bodies, so the peak printed is the higher of
    // the two.
    large_sign_ins(port_of(service.url()), true);
    std::printf("peak memory, large sign-ins: %.1f MiB\n", peak_memory_mib(service.pid()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> connections{1, 8};
  double gib = 2;
  std::string binary;
  CLI::App app{"Measures the sandbox's CPU per GB received and its memory under hostile clients.",
               "orvelle_sandbox_bench"};
  app.require_subcommand(1);
  // Lets --sandbox, which belongs to the main command, also be given after the subcommand's name.
  app.fallthrough();
  auto* cpu = app.add_subcommand("cpu", "CPU seconds per GB of uploads received");
  cpu->add_option("--connections", connections, "Clients uploading side by side, per run")
      ->check(CLI::Range(1, 64));
  cpu->add_option("--gib", gib, "GiB uploaded per run")->check(CLI::PositiveNumber);
  auto* memory = app.add_subcommand("memory", "Peak memory under hostile clients");
  app.add_option("--sandbox", binary, "Another orvelle-sandbox to measure")
      ->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  try {
    const auto folder = std::filesystem::temp_directory_path() / "orvelle-sandbox-bench";
    std::filesystem::create_directories(folder);
    const auto products = folder / "products.json";
    // Id 17 is the product that the uploads address in their path. The temporary stream is closed
    // at the end of this statement, so the file is complete before a sandbox reads it.
    std::ofstream(products) << R"([{"sku": "A-1", "id": 17}])";
    if (cpu->parsed()) measure_cpu(connections, gib, binary, products);
    if (memory->parsed()) measure_memory(binary, products);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvelle_sandbox_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
