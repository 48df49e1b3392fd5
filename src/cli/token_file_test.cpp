/*
 * Writes token files into a temporary directory and checks what read_token_file returns or throws
 * around its length limit. A table pairs each content with its expected token, and an empty one
 * means the limit's message must come.
 */
#include "cli/token_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace orvelle::cli {
namespace {

using test_support::TempDir;

// The first line may be as long as the limit, whatever ends it; a byte
// more is refused.
TEST(TokenFile, TakesAFirstLineUpToTheLimit) {
  const std::string longest(MAX_TOKEN_FILE_LINE, 't');
  struct Case {
    const char* what;
    std::string content;
    std::string token;  // empty: refused
  };
  // The limit counts the token without its line ending. A final CR brings the text to 65537 bytes,
  // which the reader lets pass until the end of the file drops that CR. A final t instead is
  // refused there.
  const Case cases[] = {
      {"the longest line, LF", longest + "\n", longest},
      {"the longest line, CR LF", longest + "\r\nnext\n", longest},
      {"the longest line, at the end", longest, longest},
      {"the longest line, CR at the end", longest + "\r", longest},
      {"a byte longer", longest + "t\n", ""},
      {"a byte longer, CR LF", longest + "t\r\n", ""},
      {"a byte longer, at the end", longest + "t", ""},
      {"a CR inside stays", "to\rken\r\n", "to\rken"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.write("token.txt", c.content).string();
    if (c.token.empty()) {
      try {
        read_token_file(path);
        ADD_FAILURE() << c.what << ": taken";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), path + " has a first line longer than 65536 bytes")
            << c.what;
      }
    } else {
      EXPECT_EQ(read_token_file(path), c.token) << c.what;
    }
  }
}

}  // namespace
}  // namespace orvelle::cli
