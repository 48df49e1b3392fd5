// The sandbox command's users and tokens from files, and what it shows of
// them and of what clients send.
#include <gtest/gtest.h>

#include <string>

#include "service/kv_server.h"
#include "support/process.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

namespace orvelle::sandbox {
namespace {

namespace support = orvelle::test_support;

TEST(SandboxSecrets, UsersAndTokensComeFromFiles) {
  support::TempDir dir;
  // The two files mix line endings on purpose: a CRLF line, an empty line and an LF line for the
  // users, and no final newline for the tokens.
  const auto users = dir.write("users", "ann@example.com:pass:word\r\n\nbob@example.com:b0b\n");
  const auto tokens = dir.write("tokens", "tok-from-file-1\ntok-from-file-2");
  support::SandboxProcess sandbox(
      {"--users-file", users.string(), "--token-file", tokens.string()});
  ASSERT_GT(sandbox.port(), 0);

  struct Case {
    const char* email;
    const char* password;
  };
  for (const Case c : {Case{"ann@example.com", "pass:word"}, Case{"bob@example.com", "b0b"}}) {
    // A new client for each sign-in keeps one session from standing in for another.
    EXPECT_NO_THROW(service::make_kv_server(sandbox.url())->login(c.email, c.password)) << c.email;
  }
  // The password is compared exactly: a carriage return is dropped as part of a line end in the
  // file, but not from what a client sends.
  EXPECT_ANY_THROW(service::make_kv_server(sandbox.url())->login("bob@example.com", "b0b\r"));
  for (const char* token : {"tok-from-file-1", "tok-from-file-2"}) {
    EXPECT_NO_THROW(service::make_kv_server(sandbox.url())->uat_login(token)) << token;
  }
  EXPECT_EQ(sandbox.stop().status, 0);
}

// A value without a colon, or with nothing before it, may be a password typed alone, so the
// message must not repeat it; for a file it names the line instead. A bad argument ends with
// status 2, a bad line in a file with 1.
TEST(SandboxSecrets, AMalformedUserIsRefusedWithoutItsPassword) {
  support::TempDir dir;
  const auto bad_file = dir.write("users", "ann@example.com:fine\nfile-secret-1\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
    std::string secret;
  };
  const Case cases[] = {
      {{"--user", "cli-secret-1"},
       2,
       "orvelle-sandbox: --user wants EMAIL:PASSWORD, with the e-mail address before the first "
       "\":\"\n",
       "cli-secret-1"},
      {{"--user", ":cli-secret-2"},
       2,
       "orvelle-sandbox: --user wants EMAIL:PASSWORD, with the e-mail address before the first "
       "\":\"\n",
       "cli-secret-2"},
      {{"--users-file", bad_file.string()},
       1,
       "orvelle-sandbox: " + bad_file.string() + ": line 2 is not EMAIL:PASSWORD\n",
       "file-secret-1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {support::sandbox_binary(), "--port", "0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = support::run_process(argv);
    EXPECT_EQ(result.status, c.status) << c.secret;
    // Comparing the whole message also shows that the secret is not in it, so just the standard
    // output needs a search.
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out.find(c.secret), std::string::npos) << result.out;
  }
}

TEST(SandboxSecrets, HelpSaysTheCommandLineFormsAreForThrowawaySecrets) {
  const auto result = support::run_process({support::sandbox_binary(), "--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* expected : {"--users-file", "--token-file", "throwaway test secrets only",
                               "throwaway test tokens only"}) {
    // Each phrase is looked for as one unbroken text, so help that wraps a line inside it fails.
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace orvelle::sandbox
