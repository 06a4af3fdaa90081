// Tests of the utility logger's standard-error lines, written by a child
// process so that this process's stderr stays untouched.
#include <string>

#include "absl/strings/str_replace.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/subprocess.h"

namespace tarno::internal {
namespace {

struct Case {
  const char* mode;
  // POSIX extended, matched against the whole output; NOW stands for a UTC
  // time with milliseconds and \d for a digit.
  const char* stderr_regex;
};

TEST(UtilityLogProcessTest, StandardErrorLines) {
  const Case kCases[] = {
      // FINE is below the default level; the letter follows the time directly.
      {"levels",
       "NOWI \\[\\d+:NonTarnoThread\\] utility_log_child\\.cc:\\d+:Levels "
       "info 5 true\n"
       "NOWE \\[\\d+:NonTarnoThread\\] utility_log_child\\.cc:\\d+:Levels "
       "error access_token=<Redacted>&x=1\n"},
      {"no_line",
       "2023-11-14T22:13:20\\.123ZI \\[\\d+:NonTarnoThread\\] "
       "file\\.cc:Fn msg\n"},
      {"named_with_context",
       "2023-11-14T22:13:20\\.123ZE \\[\\d+:Worker\\]\\[ctx\\] "
       "file\\.cc:12:Fn msg\n"},
      {"expired_sink",
       "NOWI \\[\\d+:NonTarnoThread\\] utility_log_child\\.cc:\\d+:"
       "ExpiredSink after the sink\n"},
      // Without a sink an abseil entry keeps its own text.
      {"abseil_entry",
       "W\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{6} +42 x\\.cc:7\\] "
       "abseil entry\n"},
  };
  for (const Case& c : kCases) {
    const kest::testing::SubprocessResult result =
        kest::testing::RunSubprocess({KEST_UTILITY_LOG_CHILD_PATH, c.mode}, {});
    ASSERT_TRUE(result.exited) << c.mode;
    EXPECT_EQ(result.exit_code, 0) << c.mode;
    EXPECT_EQ(result.stdout_text, "") << c.mode;
    const std::string pattern = absl::StrReplaceAll(
        absl::StrReplaceAll(
            c.stderr_regex,
            {{"NOW", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"}}),
        {{"\\d", "[0-9]"}});
    EXPECT_THAT(result.stderr_text, ::testing::MatchesRegex(pattern)) << c.mode;
  }
}

}  // namespace
}  // namespace tarno::internal
