// Windows command-line splitting: the program name's own rule and the C
// runtime's rules for backslashes and quotes in the arguments.
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32/command_line.h"

namespace {

using kest::win32::SplitCommandLine;
using Words = std::vector<std::u16string>;

TEST(CommandLineTest, Splits) {
  struct Case {
    const char16_t* line;
    Words words;
  };
  const Case cases[] = {
      {u"prog", {u"prog"}},
      {u"  prog  a\tb  ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
      {u"pro\\\"g a", {u"pro\\\"g", u"a"}},  // no escapes in the program name
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},      // 3 backslashes + quote
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},    // 2 backslashes + quote
      {u"p a\\\\b", {u"p", u"a\\\\b"}},          // backslashes alone are literal
      {u"p \"\"", {u"p", u""}},
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},        // "" inside quotes
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
  };
  for (const Case& c : cases) {
    std::optional<Words> words = SplitCommandLine(c.line);
    ASSERT_TRUE(words.has_value()) << std::string(c.line, c.line + 3);
    EXPECT_EQ(*words, c.words);
  }
}

TEST(CommandLineTest, RefusesOpenQuotesAndEmptyLines) {
  for (const char16_t* line : {u"", u"  \t", u"\"prog", u"p \"a", u"\"\" a"}) {
    EXPECT_FALSE(SplitCommandLine(line).has_value());
  }
}

}  // namespace
