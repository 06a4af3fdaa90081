// Logging behaviour decided once per process, checked in child processes.
#include <csignal>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/subprocess.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Starts the child program once per case with a mode and an environment, then checks how it ended
// and what it wrote. The rows of the table drive one parameterised test that looks for substrings;
// two further tests match the child's whole stderr against a pattern. Separate processes let each
// case begin uninitialised with its own variables, and let a fatal case die of SIGABRT without
// ending the test program.
constexpr char kWarningLine[] =
    "WARNING: Logging before InitVostra() is written to STDERR\n";

// One child run and what it must show. The listed texts are searched for independently, so their
// order in a list proves nothing; where order matters, one string spans the lines, as in "error
// entry\nmarker\n".
struct Case {
  const char* name;
  const char* mode;
  std::map<std::string, std::string> env;
  int signal;  // 0: the child must exit with status 0
  std::vector<std::string> stderr_has;
  std::vector<std::string> stderr_lacks;
  std::vector<std::string> stdout_has;

  // Without this, gtest would describe a failing parameter by dumping the struct's raw bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Thresholds are severity numbers: 0 INFO, 1 WARNING, 2 ERROR, 3 FATAL. The first row sets 3,
// which would hide all three entries if it were applied, so seeing them shows that the variable
// has no effect before initialisation.
const Case kCases[] = {
    {"EnvThresholdChangesNothingUninitialised", "severities",
     {{"VOSTRA_STDERRTHRESHOLD", "3"}}, 0,
     {"info entry", "warning entry", "error entry"}, {}, {}},
    {"InitialisedDefaultThresholdIsError", "initialized", {}, 0,
     {"error entry"}, {"info entry", "warning entry", kWarningLine}, {}},
    {"InitialisedEnvThreshold", "initialized",
     {{"VOSTRA_STDERRTHRESHOLD", "1"}}, 0, {"warning entry", "error entry"},
     {"info entry"}, {}},
    {"InitialisedLogToStderr", "initialized", {{"VOSTRA_LOGTOSTDERR", "true"}},
     0, {"info entry", "warning entry", "error entry"}, {}, {}},
    {"InitialisedAlsoLogToStderr", "initialized",
     {{"VOSTRA_ALSOLOGTOSTDERR", "1"}}, 0, {"info entry"}, {}, {}},
    {"UnparsableThresholdKeepsDefault", "initialized",
     {{"VOSTRA_STDERRTHRESHOLD", "loud"}}, 0,
     {"Check absl::ParseFlag(val, &dflt, &err) failed: ", "error entry"},
     {"info entry", "warning entry"}, {}},
    {"UnparsableLogToStderrKeepsDefault", "initialized",
     {{"VOSTRA_LOGTOSTDERR", "maybe"}}, 0, {"error entry"}, {"info entry"},
     {}},
    {"StderrFlushedAboveInfo", "buffered_stderr", {}, 0,
     {"warning entry\n", "error entry\nmarker\n", "marker\nI"}, {}, {}},
    {"RawLogInitialisedKeepsWarning", "raw_log_initialized", {}, 0,
     {"raw warning entry"}, {"raw info entry"}, {}},
    {"RawFatalWritesStackAndAborts", "raw_fatal", {}, SIGABRT,
     {"raw fatal entry", "    @ 0x"}, {}, {}},
    {"InternalFatalEndsProcess", "internal_fatal", {}, SIGABRT,
     {"internal fatal entry", "*** Check failure stack trace: ***"}, {}, {}},
    {"FatalReachesAndFlushesSinks", "sink_fatal", {}, SIGABRT,
     {"fatal entry", "*** Check failure stack trace: ***"}, {},
     {"sink FATAL fatal entry with-trace\nsink flushed\n"}},
};

// The plain TESTs below can reuse this name because gtest registers the parameterised suite as
// "Children/LogProcessTest".
class LogProcessTest : public ::testing::TestWithParam<Case> {};

TEST_P(LogProcessTest, Outputs) {
  const Case& c = GetParam();
  const kest::testing::SubprocessResult result =
      kest::testing::RunSubprocess({KEST_LOG_CHILD_PATH, c.mode}, c.env);
  // A child ends either by exiting or by a signal, so each branch checks the kind of ending as
  // well as its number.
  if (c.signal == 0) {
    EXPECT_TRUE(result.exited) << result.stderr_text;
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  } else {
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, c.signal);
  }
  for (const std::string& text : c.stderr_has) {
    EXPECT_THAT(result.stderr_text, HasSubstr(text));
  }
  for (const std::string& text : c.stderr_lacks) {
    EXPECT_THAT(result.stderr_text, Not(HasSubstr(text)));
  }
  for (const std::string& text : c.stdout_has) {
    EXPECT_THAT(result.stdout_text, HasSubstr(text));
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Children, LogProcessTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The warning line comes once, before the first entry only.
TEST(LogProcessTest, WarningLinePrecedesOnlyTheFirstEntry) {
  const kest::testing::SubprocessResult result = kest::testing::RunSubprocess(
      {KEST_LOG_CHILD_PATH, "two_entries"}, {});
  ASSERT_TRUE(result.exited);
  EXPECT_THAT(result.stderr_text, StartsWith(kWarningLine));
  // sizeof counts the terminating NUL, hence the - 1.
  const std::string rest = result.stderr_text.substr(sizeof(kWarningLine) - 1);
  // MatchesRegex must match the whole rest, so a second warning line, before or after either
  // entry, would fail here.
  EXPECT_THAT(rest, MatchesRegex("I[0-9]{4} [^\n]*log_child.cc:[0-9]+\\] "
                                 "first entry\nI[0-9]{4} [^\n]*log_child.cc:"
                                 "[0-9]+\\] second entry\n"));
}

// A raw line carries the standard prefix, not abseil's bare one.
TEST(LogProcessTest, RawLogHasStandardPrefix) {
  const kest::testing::SubprocessResult result =
      kest::testing::RunSubprocess({KEST_LOG_CHILD_PATH, "raw_log"}, {});
  ASSERT_TRUE(result.exited);
  // The thread id takes seven columns: 1234 appears as three spaces and four digits.
  EXPECT_THAT(result.stderr_text,
              MatchesRegex("I[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} "
                           "[ 0-9]{7} log_child\\.cc:[0-9]+\\] raw entry 42\n"));
}

}  // namespace
