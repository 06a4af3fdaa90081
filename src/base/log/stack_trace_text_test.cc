// The stack-trace text: heading, one line per frame starting at the caller,
// the frame limit and symbolisation switches.
#include "base/log/stack_trace_text.h"

#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Splitting text that ends in a newline leaves an empty last piece, and splitting "" gives one
// empty piece. Both are dropped, so "a\nb\n" counts as two lines and "" as none, which the
// zero-limit cases rely on.
std::vector<std::string> FrameLines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

class StackTraceTextTest : public ::testing::Test {
 protected:
  // Both settings outlive a test, so the header's defaults are put back for whichever test runs
  // next.
  void TearDown() override {
    murvo::SetStackTraceFrameLimit(128);
    murvo::SetSymbolizeStackTrace(true);
  }
};

TEST_F(StackTraceTextTest, StartsAtTheCallerWithSymbols) {
  const std::string text = murvo::CurrentStackTraceText();
  ASSERT_THAT(text, StartsWith("Stack trace:\n"));
  // sizeof counts the terminating NUL, hence the - 1: 14 - 1 skips the 13 characters of the
  // heading.
  const std::vector<std::string> lines =
      FrameLines(text.substr(sizeof("Stack trace:\n") - 1));
  // Fatal on failure, because lines[0] is read below.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_THAT(line, MatchesRegex("    @ 0x[0-9a-f]+  .+"));
  }
  EXPECT_THAT(lines[0], HasSubstr("StartsAtTheCallerWithSymbols"));
}

struct LimitCase {
  int limit;
  std::size_t max_lines;
};

class StackTraceLimitTest : public StackTraceTextTest,
                            public ::testing::WithParamInterface<LimitCase> {};

TEST_P(StackTraceLimitTest, FrameLimit) {
  murvo::SetStackTraceFrameLimit(GetParam().limit);
  std::string frames;
  murvo::AppendCurrentStackTraceFrames(&frames);
  // An upper bound, since the stack may be shallower than the limit. A limit of -3 must act like 0
  // and give no lines.
  EXPECT_LE(FrameLines(frames).size(), GetParam().max_lines);
  // The heading stays even when the limit leaves no frames.
  EXPECT_EQ(murvo::CurrentStackTraceText().rfind("Stack trace:\n", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Limits, StackTraceLimitTest,
                         ::testing::Values(LimitCase{-3, 0}, LimitCase{0, 0},
                                           LimitCase{1, 1}, LimitCase{3, 3}));

TEST_F(StackTraceTextTest, UnsymbolisedFramesAreAddressesOnly) {
  murvo::SetSymbolizeStackTrace(false);
  std::string frames;
  murvo::AppendCurrentStackTraceFrames(&frames);
  const std::vector<std::string> lines = FrameLines(frames);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    // The pattern must match the whole line, so a trailing symbol would fail it.
    EXPECT_THAT(line, MatchesRegex("    @ 0x[0-9a-f]+"));
  }
}

}  // namespace
