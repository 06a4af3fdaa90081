// Tests of the network stack's own log lines, checks and string escaping.
#include "net/base/logging.h"

#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/base/escape_string.h"

namespace orvo::base {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Checks the logging macros by their effect on standard error. Entries that let the program go on
// are captured in-process and compared as text, while fatal ones run in death tests, where a child
// process dies and its output is matched against a pattern. An entry is written when its temporary
// is destroyed at the end of the statement, so captured output can be read right after it. String
// escaping is tested separately, on plain return values.
TEST(LogEntryTest, LineFormatAndSeverityNames) {
  struct Case {
    port::Severity severity;
    const char* name;
  } const cases[] = {
      {port::Severity::kInfo, "INFO"},
      {port::Severity::kWarning, "WARNING"},
      {port::Severity::kError, "ERROR"},
      {port::Severity::kDfatal, "DFATAL"},  // Written; the program goes on.
      {static_cast<port::Severity>(7), "<Unknown severity>"},
  };
  // kFatal is left out because it would end the test process. The value 7 lies beyond the last
  // enumerator, 4, and so takes the fallback name.
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    LogEntry("dir/file.cc", 83, c.severity).stream() << "Network error: " << 500;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(c.name) + " [dir/file.cc:83] Network error: 500\n");
  }
}

TEST(LogEntryTest, MacroNamesTheStatementsFileAndLine) {
  testing::internal::CaptureStderr();
  ORVO_LOG(WARNING) << "x";
  // Subtracting 1 names the line just above, so the log statement must stay directly before this
  // one.
  const int line = __LINE__ - 1;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING [" + std::string(__FILE__) + ":" + std::to_string(line) +
                "] x\n");
}

TEST(LogEntryTest, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Each thread repeats its own letter, thread 2 writing a hundred c's, so a line mixed from
        // two threads would not match the pattern below.
        ORVO_LOG(INFO) << "thread " << t << " " << std::string(100, 'a' + t);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string out = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines = absl::StrSplit(out, '\n', absl::SkipEmpty());
  // 4 threads of 200 lines make 800; a torn or merged line would usually change this count.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    ASSERT_THAT(line, MatchesRegex("INFO \\[.*:[0-9]+\\] thread [0-3] "
                                   "(a{100}|b{100}|c{100}|d{100})"));
  }
}

TEST(CheckTest, FailureMessage) {
  EXPECT_EQ(CheckFailureMessage("CHECK", "\"session_handle_ != 0\""),
            "CHECK failed: expression='\"session_handle_ != 0\"' ");
}

TEST(CheckDeathTest, FatalEntriesDumpTheStackAndEndTheProcess) {
  EXPECT_DEATH(ORVO_LOG(FATAL) << "bye", "FATAL \\[.*:[0-9]+\\] bye\n"
                                         "FATAL Dumping stack:\n#00 pc [0-9a-f]{16} ");
  // The variable's name matters: the macro turns the condition's source text into the expected
  // message.
  void* session_handle_ = nullptr;
  EXPECT_DEATH(ORVO_CHECK(session_handle_ != 0)
                   << "Couldn't open a WININET session.",
               "FATAL \\[.*logging_test.cc:[0-9]+\\] CHECK failed: "
               "expression='session_handle_ != 0' Couldn't open a WININET "
               "session.\n");
  int* worker = nullptr;
  // The quotes double up because the macro already quotes the pointer's name and
  // CheckFailureMessage quotes the whole text again. Its trailing blank precedes the line feed.
  EXPECT_DEATH(ORVO_CHECK_NOTNULL(worker),
               "FATAL \\[.*:[0-9]+\\] CHECK_NOTNULL failed: "
               "expression=''worker' Must be non NULL' \nFATAL Dumping stack:");
}

TEST(CheckTest, PassingChecksWriteNothing) {
  int value = 3;
  testing::internal::CaptureStderr();
  // A true condition selects the void branch, so no entry is built and the streamed text is never
  // evaluated.
  ORVO_CHECK(value == 3) << "unused";
  EXPECT_EQ(ORVO_CHECK_NOTNULL(&value), &value);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(EscapeStringTest, EscapesControlCharactersQuotesAndBackslash) {
  struct Case {
    std::string text;
    std::string escaped;
  } const cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\t\"\x01", "\\t\\\"\x01"},
      {"\a\b\n\v\f\r", "\\a\\b\\n\\v\\f\\r"},
      {"it's a\\b", "it\\'s a\\\\b"},
      {std::string("nul\0\x7f\xff", 6), std::string("nul\0\x7f\xff", 6)},
  };
  // The last case passes a length of 6 because its text holds a NUL, at which a plain literal
  // would be cut to three characters.
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeString(c.text), c.escaped) << c.escaped;
  }
}

}  // namespace
}  // namespace orvo::base
