// Entries, their text and their routing to stderr, the debugger output and
// sinks.
#include "base/log/log.h"

#include <string>
#include <vector>

#include "absl/base/internal/raw_logging.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/log/globals.h"
#include "base/log/log_entry_test_peer.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_test_sink.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/debugapi.h"
#include "platform/win32/processthreadsapi.h"

namespace {

using ::kest::testing::CapturingSink;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Captures the debugger output and registers a sink for one test.
class LogTest : public ::testing::Test {
 protected:
  // The capture callback holds a pointer to this fixture, so it must be cleared before the fixture
  // is destroyed.
  void SetUp() override {
    kest::win32::testing::SetDebugOutputCapture([this](std::string_view text) {
      absl::MutexLock lock(&mu_);
      debug_output_.emplace_back(text);
    });
    absl::AddLogSink(&sink_);
  }
  // Undoes SetUp in reverse order. The sink goes first, as the registry keeps a plain pointer to a
  // member of this fixture.
  void TearDown() override {
    absl::RemoveLogSink(&sink_);
    kest::win32::testing::SetDebugOutputCapture(nullptr);
  }

  // Returns a copy, so that assertions can examine it without holding the lock that the capture
  // callback takes.
  std::vector<std::string> debug_output() {
    absl::MutexLock lock(&mu_);
    return debug_output_;
  }

  CapturingSink sink_;
  // Guards debug_output_ between the capture callback and the tests' reads.
  absl::Mutex mu_;
  std::vector<std::string> debug_output_ ABSL_GUARDED_BY(mu_);
};

// Follows one entry to its three destinations and checks that the same prefixed text arrives at
// stderr and the debugger output.
TEST_F(LogTest, InfoReachesStderrDebuggerOutputAndSinks) {
  ::testing::internal::CaptureStderr();
  // The LOG statement must stay on the very next line, or the expected line number is wrong.
  const int line = __LINE__ + 1;
  LOG(INFO) << "hello " << 42;
  // Ends the capture before the first ASSERT, which could otherwise return with stderr still
  // redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::vector<absl::LogEntry> entries = sink_.entries();
  ASSERT_EQ(entries.size(), 1u);
  const absl::LogEntry& entry = entries[0];
  EXPECT_EQ(entry.log_severity(), absl::LogSeverity::kInfo);
  EXPECT_EQ(entry.source_basename(), "log_test.cc");
  EXPECT_EQ(entry.source_filename(), __FILE__);
  // Relative to the source root in every build: no build machine's checkout.
  EXPECT_EQ(entry.source_filename(), "src/base/log/log_test.cc");
  EXPECT_EQ(entry.source_line(), line);
  EXPECT_EQ(entry.text_message(), "hello 42");
  // A plain LOG has no verbosity level, and below, no stack trace either.
  EXPECT_EQ(entry.verbosity(), absl::LogEntry::kNoVerbosityLevel);
  EXPECT_EQ(entry.tid(), GetCurrentThreadId());
  EXPECT_THAT(entry.stacktrace(), IsEmpty());
  EXPECT_EQ(entry.text_message_with_prefix_and_newline(),
            std::string(entry.text_message_with_prefix()) + "\n");
  EXPECT_THAT(std::string(entry.text_message_with_prefix()),
              EndsWith("log_test.cc:" + std::to_string(line) + "] hello 42"));

  // Only the end is compared, because the one-time warning about logging before initialisation may
  // precede the first entry of the process.
  EXPECT_THAT(err, EndsWith(std::string(
                       entry.text_message_with_prefix_and_newline())));
  EXPECT_THAT(debug_output(),
              ElementsAre(entry.text_message_with_prefix_and_newline()));
}

// The registered sink_ stands for the default route here: it, the debugger output and stderr must
// all stay without the entry.
TEST_F(LogTest, ToSinkOnlyReachesOnlyThatSink) {
  CapturingSink only;
  ::testing::internal::CaptureStderr();
  LOG(WARNING).ToSinkOnly(&only) << "private";
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(only.entries().size(), 1u);
  EXPECT_EQ(only.entries()[0].text_message(), "private");
  EXPECT_THAT(sink_.entries(), IsEmpty());
  EXPECT_THAT(debug_output(), IsEmpty());
  EXPECT_THAT(err, Not(HasSubstr("private")));
}

// The explicit sink is an addition: one entry arrives there, one at the registered sink_ and one
// at the debugger output.
TEST_F(LogTest, ToSinkAlsoReachesThatSinkAndTheDefaults) {
  CapturingSink also;
  LOG(ERROR).ToSinkAlso(&also) << "shared";
  ASSERT_EQ(also.entries().size(), 1u);
  ASSERT_EQ(sink_.entries().size(), 1u);
  EXPECT_EQ(debug_output().size(), 1u);
}

// The path mixes both separators to show that the basename starts after the last of either kind,
// while the full filename is kept unchanged.
TEST_F(LogTest, AtLocationAttributesTheEntry) {
  LOG(INFO).AtLocation("C:\\src\\dir/other\\file.cc", 77) << "moved";
  const std::vector<absl::LogEntry> entries = sink_.entries();
  ASSERT_EQ(entries.size(), 1u);
  const absl::LogEntry& entry = entries[0];
  EXPECT_EQ(entry.source_filename(), "C:\\src\\dir/other\\file.cc");
  EXPECT_EQ(entry.source_basename(), "file.cc");
  EXPECT_EQ(entry.source_line(), 77);
  EXPECT_THAT(std::string(entry.text_message_with_prefix()),
              EndsWith(" file.cc:77] moved"));
}

// The streamed operand has a side effect: had the false statement evaluated it too, the count
// would be 2.
TEST_F(LogTest, LogIfEvaluatesNothingWhenFalse) {
  int evaluated = 0;
  LOG_IF(INFO, false) << ++evaluated;
  LOG_IF(INFO, true) << ++evaluated;
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(sink_.entries().size(), 1u);
}

TEST_F(LogTest, MinLogLevelDropsEntriesBelowIt) {
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kWarning);
  LOG(INFO) << "dropped";
  LOG(WARNING) << "kept";
  // The level is process-wide, so it is put back before the assertions; a failing ASSERT returns
  // early and would leave INFO entries dropped for later tests.
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kInfo);
  ASSERT_EQ(sink_.entries().size(), 1u);
  EXPECT_EQ(sink_.entries()[0].text_message(), "kept");
  EXPECT_EQ(debug_output().size(), 1u);
}

// An entry logged from inside a sink goes to the defaults only, so a sink
// that logs does not recurse.
TEST_F(LogTest, EntryLoggedInsideSinkSkipsSinks) {
  // Logs again only for "outer". If entries from inside a sink did reach sinks, "inner" would
  // arrive here once and fail the test below instead of recursing without end.
  struct LoggingSink : absl::LogSink {
    void Send(const absl::LogEntry& entry) override {
      if (entry.text_message() == "outer") LOG(INFO) << "inner";
    }
  } logging_sink;
  absl::AddLogSink(&logging_sink);
  LOG(INFO) << "outer";
  absl::RemoveLogSink(&logging_sink);

  std::vector<std::string> texts;
  for (const absl::LogEntry& e : sink_.entries()) {
    texts.emplace_back(e.text_message());
  }
  EXPECT_THAT(texts, ElementsAre("outer"));
  // Both "outer" and "inner" reach the debugger output, although sink_ saw just the first.
  EXPECT_EQ(debug_output().size(), 2u);
}

// The given severity is a plain int so that the table can hold values outside the enumeration,
// such as -1 and 7.
struct SeverityCase {
  int given;
  absl::LogSeverity logged;
};

// LogTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SeverityTest : public LogTest,
                     public ::testing::WithParamInterface<SeverityCase> {};

// LOG(LEVEL(n)) and abseil's internal log function clamp alike.
TEST_P(SeverityTest, RuntimeSeverityIsClamped) {
  const SeverityCase& c = GetParam();
  LOG(LEVEL(static_cast<absl::LogSeverity>(c.given))) << "statement";
  // This reaches LOG through the hook installed at start-up, which passes on the file and line
  // given here; hence the checks on the second entry's location.
  absl::raw_logging_internal::internal_log_function(
      static_cast<absl::LogSeverity>(c.given), "dir/internal.cc", 5,
      "internal");
  const std::vector<absl::LogEntry> entries = sink_.entries();
  // Stops before the indexing below if either route failed to deliver.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].log_severity(), c.logged);
  EXPECT_EQ(entries[1].log_severity(), c.logged);
  EXPECT_EQ(entries[1].text_message(), "internal");
  EXPECT_EQ(entries[1].source_basename(), "internal.cc");
  EXPECT_EQ(entries[1].source_line(), 5);
}

// Values below 0 become INFO and those above 3 become ERROR. FATAL itself, 3, is left out because
// it would end the test process.
INSTANTIATE_TEST_SUITE_P(
    Severities, SeverityTest,
    ::testing::Values(SeverityCase{-1, absl::LogSeverity::kInfo},
                      SeverityCase{0, absl::LogSeverity::kInfo},
                      SeverityCase{1, absl::LogSeverity::kWarning},
                      SeverityCase{2, absl::LogSeverity::kError},
                      SeverityCase{4, absl::LogSeverity::kError},
                      SeverityCase{7, absl::LogSeverity::kError}));

// The expected tail begins with the space after the time and includes the padding of the thread
// id.
struct PrefixCase {
  const char* name;
  absl::LogSeverity severity;
  const char* file;
  int line;
  absl::LogEntry::tid_t tid;
  const char* expected_tail;  // after the date and time
};

// Needs no sink or debugger capture: the entries are built directly and never logged.
class PrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixTest, StandardPrefix) {
  const PrefixCase& c = GetParam();
  const absl::Time time =
      absl::FromUnixMicros(1700000000123456);  // a fixed moment
  // The test peer sets the time and thread id, which a real LOG statement would take from the
  // clock and the running thread.
  const absl::LogEntry entry = absl::log_internal::LogEntryTestPeer::Make(
      c.severity, c.file, c.line, "text", time, c.tid);
  // The date is formatted in the machine's own time zone, as the prefix is, so the test holds in
  // any zone. %E6S gives six decimals, here ending in ".123456".
  const std::string expected =
      std::string(1, absl::LogSeverityName(c.severity)[0]) +
      absl::FormatTime("%m%d %H:%M:%E6S", time, absl::LocalTimeZone()) +
      c.expected_tail;
  EXPECT_EQ(entry.text_message_with_prefix_and_newline(), expected);
  EXPECT_EQ(entry.text_message(), "text");
}

// After one separating space the id is right-aligned in seven columns: 42 gets five more spaces,
// 1234567 fills the field exactly, and the nine digits of 123456789 widen it instead of being cut.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, PrefixTest,
    ::testing::Values(
        PrefixCase{"Info", absl::LogSeverity::kInfo, "a/b/c.cc", 1, 42,
                   "      42 c.cc:1] text\n"},
        PrefixCase{"Warning", absl::LogSeverity::kWarning, "w.cc", 10, 1234567,
                   " 1234567 w.cc:10] text\n"},
        PrefixCase{"ErrorWideTid", absl::LogSeverity::kError,
                   "C:\\x\\e.cc", 300, 123456789, " 123456789 e.cc:300] text\n"},
        PrefixCase{"Fatal", absl::LogSeverity::kFatal, "/abs/f.h", 9, 7,
                   "       7 f.h:9] text\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
