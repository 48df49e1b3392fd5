#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_folder.h"
#include "support/sandbox_run.h"
#include "support/tls_certificate.h"

// Passwords and tokens never show: not on standard output or standard
// error, with the trace on, and not in the progress log, whether the run
// succeeds or fails. And a service whose certificate cannot be trusted gets
// neither.
namespace orvelle::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* EMAIL = "ann@example.com";
constexpr const char* PASSWORD = "Pw-4d1e8b27-not-for-eyes";
// What the service hands back for the password; as secret as the password.
constexpr const char* SESSION_TOKEN = "session-9c0f3a6e5b7d";
constexpr const char* TOKEN = "uat-5e1f0a9b3c7d-kept-quiet";

enum class Fault {
  none,
  refused,
  unreachable,
  failed_upload,
  untrusted_certificate,
  session_ended
};

struct SecretRun {
  const char* name;
  bool with_token;
  bool asked;  // the e-mail and password typed at the questions
  Fault fault;
  int status;
};

void PrintTo(const SecretRun& run, std::ostream* out) { *out << run.name; }

class Secrets : public ::testing::TestWithParam<SecretRun> {};

void expect_nowhere(const std::string& secret, const ProcessResult& result, const SandboxRun& run) {
  EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
  const auto log = run.dir() / "products.csv.log";
  if (std::filesystem::exists(log)) {
    EXPECT_EQ(TempDir::read(log).find(secret), std::string::npos);
  }
}

TEST_P(Secrets, NeverShowInOutputOrLog) {
  const SecretRun& c = GetParam();
  TempDir certificates;
  sandbox::SandboxOptions options;
  if (c.fault == Fault::untrusted_certificate) {
    options.tls_certificate = certificates / "cert.pem";
    options.tls_private_key = certificates / "key.pem";
    write_self_signed_certificate(options.tls_certificate, options.tls_private_key);
  }
  SandboxRun run(std::move(options));
  run.add_rows({"A-1", "B-2"});
  if (c.fault != Fault::refused) {
    run.service().add_user(EMAIL, PASSWORD, SESSION_TOKEN);
    run.service().add_token(TOKEN);
  }
  if (c.fault == Fault::failed_upload) run.service().script_upload("101", answer(500));
  if (c.fault == Fault::unreachable) run.service().stop();
  // Each session lasts one request: the run signs in again with the
  // password, and stops with a token.
  if (c.fault == Fault::session_ended) run.service().expire_sessions_after(1);

  std::vector<std::string> argv{orvelle_binary(), "products.csv", "--server", run.service().url(),
                                "--verbose"};
  std::string answers;
  if (c.with_token) {
    argv.insert(argv.end(), {"--token", TOKEN});
  } else if (c.asked) {
    answers = std::string(EMAIL) + "\n" + PASSWORD + "\n";
  } else {
    argv.insert(argv.end(), {"--user", EMAIL, "--password", PASSWORD});
  }
  const auto result = run_process(argv, answers, run.dir().path());

  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  if (c.with_token) {
    expect_nowhere(TOKEN, result, run);
  } else {
    expect_nowhere(PASSWORD, result, run);
    expect_nowhere(SESSION_TOKEN, result, run);
  }
  if (c.fault == Fault::none || (c.fault == Fault::session_ended && !c.with_token)) {
    EXPECT_EQ(run.logged_skus(), run.skus());
  }
  if (c.fault == Fault::untrusted_certificate) {
    EXPECT_THAT(result.out, HasSubstr("Could not sign in to " + run.service().url() + ": "));
    EXPECT_THAT(result.out, HasSubstr("SSL certificate problem"));
    // Another try would meet the same certificate.
    EXPECT_THAT(result.out, Not(HasSubstr("Retrying")));
    // Nothing went over the connection it refused: no password, no token.
    EXPECT_THAT(run.service().requests(), IsEmpty());
  }
}

// clang-format off
const SecretRun RUNS[] = {
    {"Password",                      false, false, Fault::none,                  0},
    {"PasswordAsked",                 false, true,  Fault::none,                  0},
    {"Token",                         true,  false, Fault::none,                  0},
    {"PasswordRefused",               false, false, Fault::refused,               3},
    {"PasswordAskedRefused",          false, true,  Fault::refused,               3},
    {"TokenRefused",                  true,  false, Fault::refused,               3},
    {"PasswordUnreachable",           false, false, Fault::unreachable,           3},
    {"TokenUnreachable",              true,  false, Fault::unreachable,           3},
    {"PasswordFailedUpload",          false, false, Fault::failed_upload,         4},
    {"TokenFailedUpload",             true,  false, Fault::failed_upload,         4},
    {"PasswordUntrustedCertificate",  false, false, Fault::untrusted_certificate, 3},
    {"TokenUntrustedCertificate",     true,  false, Fault::untrusted_certificate, 3},
    {"PasswordSessionEnded",          false, false, Fault::session_ended,         0},
    {"TokenSessionEnded",             true,  false, Fault::session_ended,         3},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Runs, Secrets, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<SecretRun>& run) {
                           return std::string(run.param.name);
                         });

// The command line is the whole configuration: neither a proxy nor a file
// for the TLS session keys named in the environment may see the secrets.
TEST(Secrets, TheEnvironmentNamesNoProxyAndNoKeyFile) {
  const std::string dead_proxy = "http://127.0.0.1:9";
  const std::vector<std::string> proxies{"/usr/bin/env", "http_proxy=" + dead_proxy,
                                         "HTTPS_PROXY=" + dead_proxy, "ALL_PROXY=" + dead_proxy,
                                         "NO_PROXY="};
  {
    SandboxRun run;
    run.add_rows({"A-1"});
    std::vector<std::string> argv = proxies;
    for (const std::string& arg : run.command()) argv.push_back(arg);
    const auto result = run_process(argv, "", run.dir().path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(run.logged_skus(), run.skus());
  }
  TempDir certificates;
  sandbox::SandboxOptions options;
  options.tls_certificate = certificates / "cert.pem";
  options.tls_private_key = certificates / "key.pem";
  write_self_signed_certificate(options.tls_certificate, options.tls_private_key);
  SandboxRun run(std::move(options));
  run.add_rows({"A-1"});
  const auto key_file = run.dir() / "keys.txt";
  std::vector<std::string> argv{"/usr/bin/env", "SSLKEYLOGFILE=" + key_file.string()};
  for (const std::string& arg : run.command()) argv.push_back(arg);
  // The handshake happens before the certificate is refused.
  const auto result = run_process(argv, "", run.dir().path());
  EXPECT_EQ(result.status, 3) << result.out << result.err;
  EXPECT_FALSE(std::filesystem::exists(key_file));
}

// The core-file size limit of a process, soft and hard, as
// /proc/<pid>/limits shows it.
std::string core_file_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream words(line.substr(std::string("Max core file size").size()));
    std::string soft;
    std::string hard;
    words >> soft >> hard;
    return soft + " " + hard;
  }
  return "not found";
}

// A crash would write the memory that holds the password into a core file,
// and another process of the same user could read it: neither may happen
// from the start of the run, before any question. The command runs under a
// shell that allows core files and tells its pid, and, for the superuser,
// under another user, since /proc shows the files of a process that may not
// be dumped as root's.
TEST(Secrets, NoCoreFileAndNoReadingOfTheMemory) {
  CommandFolder folder;
  chmod(folder.dir().path().c_str(), 0755);
  chmod((folder.dir() / "products.csv").c_str(), 0644);
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();
  std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -c unlimited; echo $$; exec \"$@\"", "sh"};
  if (geteuid() == 0) {
    argv.insert(argv.end(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  for (const std::string& arg : CommandFolder::command({"products.csv", "--user", EMAIL})) {
    argv.push_back(arg);
  }
  ChildProcess child(argv, "", folder.dir().path(), true);
  std::string shown;
  ASSERT_TRUE(child.wait_for(
      [&shown](const std::string& out, const std::string&) {
        shown = out;
        return out.ends_with("Your password: ");
      },
      std::chrono::seconds(20)))
      << shown;
  const pid_t pid = std::stoi(shown);

  EXPECT_EQ(core_file_limits(pid), "0 0");
  struct stat info {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info), 0);
  // Owned by the process's user while it may be dumped.
  EXPECT_NE(info.st_uid, user);

  child.close_input();
  EXPECT_EQ(child.wait().status, 1);
}

}  // namespace
}  // namespace orvelle::test_support
