#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/command_folder.h"
#include "support/process.h"
#include "support/run_output.h"
#include "support/sandbox_run.h"

namespace orvelle::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

TEST(CommandLine, PrintsVersionThenTheHttpAndTlsLibrariesItRunsWith) {
  const auto result = run_process({orvelle_binary(), "--version"});
  EXPECT_EQ(result.status, 0);
  // The pattern must match the whole output. It leaves the library versions open but allows just
  // one name/version pair after libcurl, since the last part excludes spaces.
  EXPECT_THAT(result.out, MatchesRegex("orvelle 0\\.0\\.2\n"
                                       "libcurl/[0-9]+\\.[0-9]+\\.[0-9]+ [A-Za-z]+/[^ \n]+\n"));
  EXPECT_EQ(result.err, "");
}

TEST(CommandLine, HelpShowsTheDescriptionAndEveryOptionInOrder) {
  const auto result = run_process({orvelle_binary(), "--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(result.out, StartsWith("Orvelle v0.0.2\n"
                                     "\n"
                                     "This script synchronizes images for products to the Korvane "
                                     "server.\n"
                                     "(default: api.korvane.example)\n"
                                     "For documentation and support visit: "
                                     "https://developers.korvane.example/\n"));

  const std::pair<std::string, std::string> options[] = {
      {"--logfile TEXT", "Logs the uploaded items. Default=<csv file>.log"},
      {"--server TEXT", "API server to connect to"},
      {"--user TEXT", "Your registered email on the system."},
      {"--password TEXT", "Password (ignored if <token> is used)"},
      {"--token TEXT", "Alternative to user/pass, you can use a UAT token to authenticate."},
      {"-v,--verbose", "Prints out more detailed usage-information."},
      {"--prefix TEXT", "Image path prefix."},
      {"-j,--jobs N", "How many rows are uploaded at once (1 to 64). Default=1"},
      {"--cacert FILE", "CA certificates (PEM file) to trust instead of the system's."},
      {"--proxy URL",
       "Sends the requests through this proxy: http://, https://, socks5:// or socks5h://."},
      {"--max-rate R", "Sends at most R requests a second, the rows' and the sign-in's together."},
      {"--limit-rate BYTES",
       "The uploads together send at most BYTES a second (K, M, G: powers of 1024)."},
      {"--max-duration DURATION",
       "Starts no new row once this long has passed (seconds, or with s, m or h)."},
      {"--report FILE",
       "Writes the rows that were not uploaded, with the reason, to this CSV file."},
      {"-n,--dry-run",
       "Checks every row and looks every product up, but uploads nothing and writes no log."},
      {"-k,--keep-going",
       "Leaves out the faulty rows, listed as --dry-run lists them, and uploads the others."},
      {"--resume", "Answers the logfile question with r: run with the existing logfile."},
      {"--restart",
       "Answers the logfile question with d: delete the logfile and process all items."},
      {"--token-file FILE", "Reads the UAT token from the first line of this file."},
  };
  std::size_t previous = 0;
  for (const auto& [option, help] : options) {
    // The option with the type of its value, as the help lists it.
    const auto at = result.out.find("\n  " + option + " ");
    ASSERT_NE(at, std::string::npos) << option;
    const auto line_end = result.out.find('\n', at + 1);
    EXPECT_TRUE(std::string_view(result.out).substr(0, line_end).ends_with(" " + help)) << option;
    EXPECT_GT(at, previous) << option << " is out of order";
    previous = at;
  }
  // A script's author finds what each exit status means at the end.
  EXPECT_TRUE(result.out.ends_with(
      "\nExit statuses:\n"
      "  0  the run went to its end: every row uploaded, already in the log, or not found\n"
      "  1  a fault in the input or the log, an interrupt, or the end of input at a question\n"
      "  2  a usage error\n"
      "  3  the service: the sign-in refused or failed, or the service unreachable\n"
      "  4  the run went to its end, but some rows failed (an upload, or a lookup answered\n"
      "     403 or gone wrong); run again and answer \"r\" (or give --resume) to retry them;\n"
      "     or, with --keep-going, faulty rows were left out\n"
      "  5  stopped at its time limit (--max-duration); run again and answer \"r\" (or give\n"
      "     --resume) to go on with the rows not started\n"))
      << result.out;
}

TEST(CommandLine, UsageErrorsEndWithStatusTwoBeforeAnyQuestion) {
  CommandFolder folder;
  std::filesystem::create_directory(folder.dir() / "folder");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  std::vector<Case> cases = {
      {{"products.csv", "--bogus"}, "--bogus"},
      {{"products.csv", "--user"}, "--user"},
      {{"products.csv", "--verbose", "--logfile"}, "--logfile"},
      {{}, "csv"},
      {{"products.csv", "other.csv"}, "other.csv"},
      {{"missing.csv"}, "missing.csv: No such file or directory"},
      {{"products.csv/inner.csv"}, "products.csv/inner.csv: Not a directory"},
      {{"folder"}, "folder: Is a directory"},
      // An option's value left out, the next option in its place.
      {{"products.csv", "--password", "--verbose", "--user", "me"},
       "--password: 1 required TEXT missing"},
      {{"--token", "--user=me", "products.csv"}, "--token: 1 required TEXT missing"},
      // A server text that names no server.
      {{"products.csv", "--server", "127.0.0.1 8080"},
       "--server: the server \"127.0.0.1 8080\" holds a space"},
      {{"products.csv", "--server=http://"}, "--server: the server \"http://\" names no host"},
      {{"products.csv", "--server", "HTTPS://:443/"},
       "--server: the server \"HTTPS://:443/\" names no host"},
      // Certificate authorities that cannot be read.
      {{"products.csv", "--cacert", "missing.pem"},
       "--cacert: missing.pem: No such file or directory"},
      {{"products.csv", "--cacert", "folder"}, "--cacert: folder: Is a directory"},
      // Short options: a value left out, at the end or before another
      // option, or glued on with "=" or as another option's letter.
      {{"products.csv", "-j"}, "--jobs: 1 required N missing"},
      {{"products.csv", "-j", "-n"}, "-j: 1 required TEXT missing"},
      {{"products.csv", "-vj"}, "--jobs: 1 required N missing"},
      {{"products.csv", "-j=4"}, "--jobs: a whole number from 1 to 64 is wanted, not \"=4\""},
      {{"products.csv", "-jv"}, "--jobs: a whole number from 1 to 64 is wanted, not \"v\""},
      {{"products.csv", "-nx"}, "The following argument was not expected: -x"},
      // A proxy that names no proxy.
      {{"products.csv", "--proxy", "ftp://127.0.0.1:21"},
       "--proxy: the proxy \"ftp://127.0.0.1:21\" is not http://, https://, socks5:// or "
       "socks5h://"},
      {{"products.csv", "--proxy", "http://me:secret@127.0.0.1:3128/path"},
       "--proxy: the proxy \"http://me:***@127.0.0.1:3128/path\" holds more than a scheme, a host "
       "and a port"},
      {{"products.csv", "--proxy=127.0.0.1 3128"},
       "--proxy: the proxy \"127.0.0.1 3128\" holds a space"},
      {{"products.csv", "--proxy", "--verbose"}, "--proxy: 1 required TEXT missing"},
      // Limits that are none.
      {{"products.csv", "--max-rate", "0"},
       "--max-rate: a number of requests a second above 0 and at most 1000000 is wanted (50, "
       "0.5), not \"0\""},
      {{"products.csv", "--max-rate=1e3"}, "not \"1e3\""},
      {{"products.csv", "--limit-rate", "10MB"},
       "--limit-rate: a rate in bytes a second is wanted, at least 1 and at most 1024G, with K, M "
       "or G for powers of 1024 (10M, 512K), not \"10MB\""},
      {{"products.csv", "--limit-rate=0K"}, "not \"0K\""},
      {{"products.csv", "--max-duration", "1h30m"},
       "--max-duration: a time above 0 is wanted, in seconds or with s, m or h (90, 90s, 15m, "
       "1.5h), at most a year, not \"1h30m\""},
      {{"products.csv", "--max-duration", "-5"}, "not \"-5\""},
      {{"products.csv", "--max-rate"}, "--max-rate: 1 required R missing"},
  };
  // Permissions do not hold back the superuser.
  if (geteuid() != 0) {
    const auto locked = folder.dir().write("locked.csv", "sku,image\n");
    chmod(locked.c_str(), 0);
    cases.push_back({{"locked.csv"}, "locked.csv: Permission denied"});
  }
  for (const auto& c : cases) {
    const auto result = folder.run(c.args, "me@example.com\nsecret\n");
    const std::string shown = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_THAT(result.err, StartsWith("Usage: orvelle [OPTIONS] csv\n"
                                       "Try 'orvelle --help' for help.\n"))
        << shown;
    EXPECT_THAT(result.err, HasSubstr(c.reason)) << shown;
    EXPECT_THAT(result.err, Not(HasSubstr("secret"))) << shown;
  }
}

// -j, -n and -v, alone, together and with the value glued on, run as their
// long options do.
TEST(CommandLine, ShortOptionsRunAsTheirLongOptions) {
  SandboxRun run;
  run.add_rows({"A-1"});
  const struct {
    std::vector<std::string> short_form;
    std::vector<std::string> long_form;
  } cases[] = {
      {{"-v"}, {"--verbose"}},
      {{"-n"}, {"--dry-run"}},
      {{"-nv"}, {"--dry-run", "--verbose"}},
      {{"-j", "2"}, {"--jobs", "2"}},
      {{"-j3", "-v"}, {"--jobs=3", "--verbose"}},
      {{"-vnj", "4"}, {"--verbose", "--dry-run", "--jobs", "4"}},
  };
  const auto run_with = [&run](const std::vector<std::string>& args) {
    std::filesystem::remove(run.dir() / "products.csv.log");
    const std::size_t before = run.service().request_count();
    auto result = run.run(args);
    result.out = without_time_stamps(result.out);
    return std::pair(result, run.service().request_count() - before);
  };
  const auto [plain, plain_requests] = run_with({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.short_form.front());
    const auto [with_short, short_requests] = run_with(c.short_form);
    const auto [with_long, long_requests] = run_with(c.long_form);
    EXPECT_EQ(with_short.status, with_long.status);
    EXPECT_EQ(with_short.out, with_long.out);
    EXPECT_EQ(with_short.err, with_long.err);
    EXPECT_EQ(short_requests, long_requests);
    // Not a run that ignores them all.
    EXPECT_NE(with_short.out, plain.out);
  }
}

// A misspelt option written with its value must not show the value: it may
// be a password.
TEST(CommandLine, UnexpectedArgumentsShowNoValueOfTheirOwn) {
  CommandFolder folder;
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"products.csv", "--passwrd=Hunter2pw"},
       "The following argument was not expected: --passwrd=…\n"},
      {{"products.csv", "--tokn=", "--x=a=b"},
       "The following arguments were not expected: --x=… --tokn=…\n"},
      {{"--bogus", "products.csv", "other=1.csv"},
       "The following arguments were not expected: other=1.csv --bogus\n"},
      {{"products.csv", "--", "--user=me"},
       "The following arguments were not expected: --user=… --\n"},
      // The word after an option the command does not know may be its value.
      {{"products.csv", "--passwrod", "hunter2"},
       "The following arguments were not expected: … --passwrod\n"},
      {{"products.csv", "-p", "hunter2", "--x", "y", "z"},
       "The following arguments were not expected: z … --x … -p\n"},
      {{"products.csv", "--verbos", "--passwrd", "hunter2"},
       "The following arguments were not expected: … --passwrd --verbos\n"},
      {{"--passwrod", "hunter2", "products.csv"},
       "The following arguments were not expected: products.csv --passwrod\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto result = folder.run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Usage: orvelle [OPTIONS] csv\nTry 'orvelle --help' for help.\n\nError: " + c.reason);
  }
}

}  // namespace
}  // namespace orvelle::test_support
