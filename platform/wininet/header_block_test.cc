// Header block parsing: accepted blocks keep names and values as given;
// anything that could start a line of its own is refused.
#include "platform/wininet/header_block.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kest::wininet {
namespace {

struct Case {
  std::string block;
  bool ok;
  std::vector<std::string> curl_lines;  // when ok
};

TEST(ParseHeaderBlockTest, AcceptsHeaderLinesAndRefusesInjections) {
  const Case kCases[] = {
      {"Cookie: flush\r\nCookie: a=b\r\nX: 1\r\n",
       true,
       {"Cookie: flush", "Cookie: a=b", "X: 1"}},
      {"x-MiXeD-case:  spaced value \t", true, {"x-MiXeD-case: spaced value"}},
      {"Empty:\r\n\r\n", true, {"Empty;"}},
      {"", true, {}},
      {"X: a\rInjected: 1\r\n", false, {}},
      {"X: a\nInjected: 1\r\n", false, {}},
      {"X: a\r\n\nInjected: 1", false, {}},
      {std::string("X: a\0b", 6), false, {}},
      {"X: a\r\n folded", false, {}},
      {"No colon here\r\n", false, {}},
      {": no name\r\n", false, {}},
      {"Bad Name: v\r\n", false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.block);
    const auto lines = ParseHeaderBlock(c.block);
    ASSERT_EQ(lines.has_value(), c.ok);
    if (!c.ok) continue;
    std::vector<std::string> curl_lines;
    for (const HeaderLine& line : *lines)
      curl_lines.push_back(CurlHeaderLine(line));
    EXPECT_EQ(curl_lines, c.curl_lines);
  }
}

}  // namespace
}  // namespace kest::wininet
