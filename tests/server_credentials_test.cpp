#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox_run.h"

// Credentials written into the server address reach the service through
// the address alone; the banner, the trace and every message show the
// address with "***" for the password.
namespace orvelle::test_support {
namespace {

using ::testing::HasSubstr;

constexpr const char* SECRET = "S3cr3t-in-the-address";

enum class Fault { none, service_stopped, lookups_dropped };

struct AddressRun {
  const char* name;
  // The --server text, with HOST for 127.0.0.1:PORT.
  std::string server;
  Fault fault;
  // What the output shows, with HOST replaced; empty for no check.
  std::vector<std::string> shown;
  int status;  // -1: not checked
};

void PrintTo(const AddressRun& run, std::ostream* out) { *out << run.name; }

std::string with_host(std::string text, const std::string& host) {
  for (std::size_t at = text.find("HOST"); at != std::string::npos; at = text.find("HOST", at)) {
    text.replace(at, 4, host);
  }
  return text;
}

class ServerCredentials : public ::testing::TestWithParam<AddressRun> {};

TEST_P(ServerCredentials, AreShownMaskedInEveryStream) {
  const AddressRun& c = GetParam();
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  const std::string host = "127.0.0.1:" + std::to_string(run.service().port());
  if (c.fault == Fault::service_stopped) run.service().stop();
  if (c.fault == Fault::lookups_dropped) run.service().script_lookup("B-2", dropped(100));

  std::vector<std::string> argv = run.command({"--verbose"});
  argv[3] = with_host(c.server, host);
  const auto result = run_process(argv, "", run.dir().path());

  if (c.status >= 0) {
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
  }
  EXPECT_EQ(result.out.find(SECRET), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find(SECRET), std::string::npos) << result.err;
  if (std::filesystem::exists(run.dir() / "products.csv.log")) {
    EXPECT_EQ(run.log_text().find(SECRET), std::string::npos);
  }
  for (const std::string& shown : c.shown) {
    EXPECT_THAT(result.out, HasSubstr(with_host(shown, host)));
  }
}

const std::string SECRET_TEXT = SECRET;

const AddressRun RUNS[] = {
    {"Completed",
     "http://me:" + SECRET_TEXT + "@HOST",
     Fault::none,
     {"\tServer               http://me:***@HOST\n", " Setting server to http://me:***@HOST\n",
      "2 Images where uploaded on the system.\n"},
     0},
    {"SignInUnreachable",
     "http://me:" + SECRET_TEXT + "@HOST/",
     Fault::service_stopped,
     {"\tServer               http://me:***@HOST/\n",
      "\nCould not sign in to http://me:***@HOST: the service at http://me:***@HOST could not be "
      "reached (4 tries): "},
     3},
    {"LookupUnreachable",
     "http://me:" + SECRET_TEXT + "@HOST",
     Fault::lookups_dropped,
     {"\nCould not reach the service: the service at http://me:***@HOST could not be reached (4 "
      "tries): "},
     3},
    {"WithoutScheme",
     "me:" + SECRET_TEXT + "@HOST",
     Fault::none,
     {"\tServer               me:***@HOST\n", " Setting server to https://me:***@HOST\n",
      "the service at https://me:***@HOST could not be reached"},
     3},
    {"TokenAsUser", SECRET_TEXT + "@HOST", Fault::none, {"\tServer               ***@HOST\n"}, -1},
    {"PasswordWithSlashAndAt",
     "http://me:/" + SECRET_TEXT + "@x@HOST",
     Fault::none,
     {"\tServer               http://me:***@HOST\n"},
     -1},
    {"SpaceInTheAddress", "http://me:" + SECRET_TEXT + "@HOST /", Fault::none, {}, 2},
};

INSTANTIATE_TEST_SUITE_P(Addresses, ServerCredentials, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<AddressRun>& run) {
                           return std::string(run.param.name);
                         });

}  // namespace
}  // namespace orvelle::test_support
