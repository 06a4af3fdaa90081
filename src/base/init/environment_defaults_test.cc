// Tests of the flag defaults taken from the environment. Each process reads
// them once, so every case runs the child program in its own environment.
#include <map>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/subprocess.h"

namespace murvo {
namespace {

using Values = std::map<std::string, std::string>;

// Turns the child's "name=value" lines into a map. Empty pieces, such as the one after the final
// newline, are skipped, and a repeated name keeps its last value.
Values ParseOutput(const std::string& text) {
  Values values;
  for (absl::string_view line : absl::StrSplit(text, '\n', absl::SkipEmpty())) {
    // Splits at the first '=' only, so a value may itself contain one. "log_dir=" gives two parts,
    // the second empty.
    std::vector<std::string> parts = absl::StrSplit(line, absl::MaxSplits('=', 1));
    values[parts[0]] = parts.size() > 1 ? parts[1] : "";
  }
  return values;
}

// The stderr line holding `text`, or empty.
std::string LineWith(const std::string& output, absl::string_view text) {
  for (absl::string_view line : absl::StrSplit(output, '\n')) {
    if (absl::StrContains(line, text)) return std::string(line);
  }
  return "";
}

// Counts matches that don't overlap. `part` must not be empty, since the search moves on by its
// length.
int CountOccurrences(absl::string_view text, absl::string_view part) {
  int count = 0;
  for (size_t at = text.find(part); at != absl::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Must stay equal to the message that the environment reader logs; the checks below find and count
// reports by this text.
constexpr char kParseFailure[] = "Check absl::ParseFlag(val, &dflt, &err) failed: ";

// One environment and what the child should show for it. Printed values that `expected` leaves out
// are not checked.
struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  Values expected;  // the printed values checked
  bool parse_failure_reported;
};

// The thresholds are severity numbers: 0 INFO, 1 WARNING, 2 ERROR, 3 FATAL. Either stderr flag
// lowers the threshold to 0; with both off it is at least 2, so 1 becomes 2 and 3 stays. The
// deadlock case with "word" expects no report because that flag uses the quiet reader, while
// "maybe" for logtostderr goes through a reporting one.
TEST(EnvironmentDefaultsTest, FlagDefaultsFollowTheEnvironment) {
  const Case cases[] = {
      {"no environment",
       {},
       {{"logtostderr", "false"},
        {"alsologtostderr", "false"},
        {"log_dir", ""},
        {"synch_deadlock_detection", "2"},
        {"stderrthreshold", "2"}},
       false},
      {"deadlock detection off",
       {{"VOSTRA_SYNCH_DEADLOCK_DETECTION", "0"}},
       {{"synch_deadlock_detection", "0"}},
       false},
      {"deadlock detection not a number",
       {{"VOSTRA_SYNCH_DEADLOCK_DETECTION", "word"}},
       {{"synch_deadlock_detection", "2"}},
       false},
      {"empty log dir gives the test folder",
       {{"VOSTRA_LOG_DIR", ""}, {"TEST_TMPDIR", "/x"}},
       {{"log_dir", "/x"}},
       false},
      {"log dir wins over the test folder",
       {{"VOSTRA_LOG_DIR", "/logs"}, {"TEST_TMPDIR", "/x"}},
       {{"log_dir", "/logs"}},
       false},
      {"unparsable logtostderr",
       {{"VOSTRA_LOGTOSTDERR", "maybe"}},
       {{"logtostderr", "false"}, {"stderrthreshold", "2"}},
       true},
      {"logtostderr",
       {{"VOSTRA_LOGTOSTDERR", "true"}},
       {{"logtostderr", "true"},
        {"alsologtostderr", "false"},
        {"stderrthreshold", "0"}},
       false},
      {"alsologtostderr",
       {{"VOSTRA_ALSOLOGTOSTDERR", "1"}},
       {{"alsologtostderr", "true"}, {"stderrthreshold", "0"}},
       false},
      {"threshold above ERROR is kept",
       {{"VOSTRA_STDERRTHRESHOLD", "3"}},
       {{"stderrthreshold", "3"}},
       false},
      {"threshold below ERROR is raised",
       {{"VOSTRA_STDERRTHRESHOLD", "1"}},
       {{"stderrthreshold", "2"}},
       false},
  };
  const std::string child =
      kest::testing::BuiltProgramPath("src/base/init/init_flags_child");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kest::testing::SubprocessResult result =
        kest::testing::RunSubprocess({child}, c.env);
    // Checked before the exit code, which says nothing about a child ended by a signal. A failure
    // here ends the whole test, so later cases don't run.
    ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n"
                               << result.stderr_text;
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    const Values values = ParseOutput(result.stdout_text);
    for (const auto& [name, value] : c.expected) {
      // Looked up first, so that a value the child did not print fails by name. An unregistered
      // flag is printed as "<missing>" and fails the comparison below instead.
      auto it = values.find(name);
      ASSERT_NE(it, values.end()) << name;
      EXPECT_EQ(it->second, value) << name;
    }
    // Empty when the child reported no parse failure, which is what the other branch expects.
    const std::string line = LineWith(result.stderr_text, kParseFailure);
    if (c.parse_failure_reported) {
      // Abseil's log lines begin with the letter of their severity, so this checks that the report
      // came at ERROR.
      EXPECT_TRUE(absl::StartsWith(line, "E")) << result.stderr_text;
      // Reported once, though the flag and the stderr threshold both read it.
      EXPECT_EQ(CountOccurrences(result.stderr_text, kParseFailure), 1)
          << result.stderr_text;
    } else {
      EXPECT_EQ(line, "") << result.stderr_text;
    }
  }
}

}  // namespace
}  // namespace murvo
