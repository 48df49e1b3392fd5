// orvelle-sandbox: the local product service, for trying the command, for
// scripts and for the benchmarks. Prints where it listens on its first line,
// then one line per request unless --quiet, and stops on Ctrl-C or SIGTERM.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/http_front.h"
#include "sandbox/sandbox_server.h"
#include "sandbox/secret_files.h"
#include "sandbox/terminal_text.h"

namespace orvelle::sandbox {
namespace {

// Every line the sandbox prints may quote what a client sent.
void write_line(const std::string& line) {
  const std::string shown = printable(line);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void write_error(const std::string& message) {
  const std::string shown = "orvelle-sandbox: " + printable(message) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), stderr);
}

// The command-line library's help and messages, which come in several
// lines and may quote an argument.
void write_lines(std::FILE* stream, std::string_view text) {
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const std::string shown = printable(text.substr(0, end)) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stream);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// The statuses of orvelle-sandbox.
constexpr int STOPPED = 0;
constexpr int CANNOT_START = 1;
constexpr int USAGE = 2;

int run(int argc, char** argv) {
  int port = 0;
  std::string products_file;
  std::string store;
  std::vector<std::string> users;
  std::vector<std::string> tokens;
  std::vector<std::string> users_files;
  std::vector<std::string> token_files;
  std::string certificate;
  std::string private_key;
  bool quiet = false;
  int latency_ms = 0;
  std::size_t rate_limit = 0;

  CLI::App app{"A local product service that speaks the protocol orvelle uses.", "orvelle-sandbox"};
  app.add_option("--port", port, "Port on 127.0.0.1 to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  app.add_option("--products", products_file,
                 "JSON file of products: [{\"sku\": \"A-1\", \"id\": 17}, ...]")
      ->check(CLI::ExistingFile);
  app.add_option("--store", store, "Folder where uploaded images are written, by product id");
  app.add_option("--user", users,
                 "A user who may sign in, as EMAIL:PASSWORD (repeatable). Every user of this "
                 "machine can read it in the process list: for throwaway test secrets only");
  app.add_option("--token", tokens,
                 "A UAT token that is accepted (repeatable). Every user of this machine can read "
                 "it in the process list: for throwaway test tokens only");
  app.add_option("--users-file", users_files,
                 "A file of users who may sign in, one EMAIL:PASSWORD a line (repeatable)")
      ->check(CLI::ExistingFile);
  app.add_option("--token-file", token_files,
                 "A file of UAT tokens that are accepted, one a line (repeatable)")
      ->check(CLI::ExistingFile);
  auto* cert_option = app.add_option("--cert", certificate, "Certificate (PEM) to serve HTTPS");
  auto* key_option = app.add_option("--key", private_key, "Private key (PEM) of the certificate");
  app.add_option("--latency", latency_ms,
                 "Milliseconds waited before every answer, without holding up other connections")
      ->check(CLI::Range(0, 600'000));
  app.add_option(
      "--rate-limit", rate_limit,
      "Requests a second answered; those beyond get 429 with Retry-After: 1 (0: no limit)");
  app.add_flag("--quiet", quiet, "Print only where it listens, no line per request");
  app.set_version_flag("--version", std::string("orvelle-sandbox ") + ORVELLE_VERSION + "\n" +
                                        front_library_versions());
  cert_option->needs(key_option)->check(CLI::ExistingFile);
  key_option->needs(cert_option)->check(CLI::ExistingFile);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    write_lines(stdout, out.str());
    write_lines(stderr, err.str());
    // --help and --version end well; every other way is a usage error,
    // whatever the library numbers it.
    return status == 0 ? STOPPED : USAGE;
  }

  orvelle::sandbox::SandboxOptions options;
  options.store = store;
  options.tls_certificate = certificate;
  options.tls_private_key = private_key;
  if (!quiet) options.trace = write_line;
  // Nothing here reads the records back; without them a long run does not
  // grow the service's memory.
  options.keep_records = false;
  orvelle::sandbox::SandboxServer server(std::move(options));

  try {
    if (!products_file.empty())
      server.add_products(orvelle::sandbox::read_products_file(products_file));
    for (const std::string& text : users) {
      // The value may be a password alone: none of it is shown.
      const auto user = parse_user(text);
      if (!user) {
        write_error("--user wants EMAIL:PASSWORD, with the e-mail address before the first \":\"");
        return USAGE;
      }
      server.add_user(user->email, user->password);
    }
    for (const std::string& file : users_files) {
      for (const UserSecret& user : read_users_file(file))
        server.add_user(user.email, user.password);
    }
    for (const std::string& token : tokens) server.add_token(token);
    for (const std::string& file : token_files) {
      for (const SecretLine& token : read_secret_lines(file)) server.add_token(token.text);
    }
    server.set_slowdown(std::chrono::milliseconds(latency_ms));
    server.set_rate_limit(rate_limit);
    if (!store.empty()) std::filesystem::create_directories(store);

    // Signals are taken by sigwait below, never by a server thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    server.start(port);
    write_line("orvelle-sandbox listening on " + server.url());
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
  } catch (const std::exception& error) {
    write_error(error.what());
    return CANNOT_START;
  }
  return STOPPED;
}

}  // namespace
}  // namespace orvelle::sandbox

int main(int argc, char** argv) { return orvelle::sandbox::run(argc, argv); }
