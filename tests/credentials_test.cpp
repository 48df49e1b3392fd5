/*
 * Runs the program with combinations of --token, --user and --password, feeds the answers through
 * standard input, and checks the questions asked, the user the banner names and the exit status. A
 * table holds the cases, and one loop runs them all in the same folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_folder.h"

// Which questions a run asks before its banner, and whom the banner names.
namespace orvelle::test_support {
namespace {

const std::string RULE(62, '=');
constexpr const char* EMAIL = "Email on the system: ";
constexpr const char* PASSWORD = "Your password: ";

// The value of the banner's "Username/token" line, or "(no line)".
std::string shown_user(const std::string& out) {
  // The leading line break and tab tie the label to a line of the banner, so the same words
  // elsewhere are not taken for it.
  const std::string label = "\n\tUsername/token       ";
  const auto at = out.find(label);
  if (at == std::string::npos) return "(no line)";
  const auto start = at + label.size();
  // When no line break follows, find gives npos and substr returns the rest of the text.
  return out.substr(start, out.find('\n', start) - start);
}

TEST(Credentials, AsksForWhatIsMissingBeforeTheBanner) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string answers;
    std::string questions;
    std::string shown;
  };
  // clang-format off
  const Case cases[] = {
      {"token alone", {"--token", "abcdefghijklmnop"}, "", "", "abcde..."},
      {"short token", {"--token", "abc"}, "", "", "a..."},
      {"token and user", {"--token", "abcdefghijklmnop", "--user", "me@example.com"}, "", "",
       "me@example.com"},
      {"token and empty user", {"--token", "abcdefghijklmnop", "--user", ""}, "", "",
       "abcde..."},
      {"token, user and password",
       {"--token", "abcdefghijklmnop", "--user", "me@example.com", "--password", "pw"}, "", "",
       "me@example.com"},
      {"user and password", {"--user", "me@example.com", "--password", "pw"}, "", "",
       "me@example.com"},
      {"nothing", {}, "asked@example.com\npw\n", std::string(EMAIL) + PASSWORD,
       "asked@example.com"},
      {"empty token counts as none", {"--token", ""}, "asked@example.com\npw\n",
       std::string(EMAIL) + PASSWORD, "asked@example.com"},
      {"user alone", {"--user", "me@example.com"}, "pw\n", PASSWORD, "me@example.com"},
      {"user and empty password", {"--user", "me@example.com", "--password", ""}, "pw\n",
       PASSWORD, "me@example.com"},
      {"password alone", {"--password", "pw"}, "asked@example.com\n", EMAIL,
       "asked@example.com"},
      {"empty user and password", {"--user", "", "--password", "pw"}, "asked@example.com\n",
       EMAIL, "asked@example.com"},
      {"empty values written with =", {"--user=", "--token=", "--password=pw"},
       "asked@example.com\n", EMAIL, "asked@example.com"},
      {"empty answers are asked again", {}, "\n\nasked@example.com\n\npw\n",
       std::string(EMAIL) + EMAIL + EMAIL + PASSWORD + PASSWORD, "asked@example.com"},
  };
  // clang-format on
  CommandFolder folder;
  for (const auto& c : cases) {
    std::vector<std::string> args{"products.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = folder.run(args, c.answers);
    // The compared length is the questions, the 62 signs of the rule and its line break. A
    // question too many or too few shifts the rule and fails the comparison.
    EXPECT_EQ(result.out.substr(0, c.questions.size() + RULE.size() + 1), c.questions + RULE + "\n")
        << c.name;
    EXPECT_EQ(shown_user(result.out), c.shown) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.status, 1) << c.name;
  }
}

}  // namespace
}  // namespace orvelle::test_support
