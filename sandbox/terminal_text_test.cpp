/*
 * Checks printable against a table of texts, from plain ASCII to broken UTF-8.
 */
#include "sandbox/terminal_text.h"

#include <gtest/gtest.h>

namespace orvelle::sandbox {
namespace {

TEST(TerminalText, ShowsControlCharactersEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The NUL case passes its length, 7, because a string built from the bare literal would end at
  // the NUL. The C1 literal is split because a hex escape takes in every hex digit after it, here
  // the "31".
  const Case cases[] = {
      {"GET /api/v2/products/?sku__exact=A-1 200", "GET /api/v2/products/?sku__exact=A-1 200"},
      {"GET /x\x1b[31mRED 404", "GET /x\\x1b[31mRED 404"},
      {"a\rb\nc\td", "a\\rb\\nc\\td"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\xc2\\x9b31m"},
      {"lone \x9b and \xff", "lone \\x9b and \\xff"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace orvelle::sandbox
