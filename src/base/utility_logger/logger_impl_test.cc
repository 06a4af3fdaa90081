// Tests of the utility logger in this process: per-file levels, sinks, line
// prefixes and abseil entries.
#include "base/utility_logger/logger_impl.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/log/log_entry_test_peer.h"
#include "base/utility_logger/log_level.h"
#include "base/utility_logger/logger_sink.h"
#include "base/utility_logger/min_log_level.h"
#include "base/utility_logger/thread_identity.h"
#include "base/utility_logger/utility_log.h"
#include "base/utility_logger/utility_log_message.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/processthreadsapi.h"

namespace tarno::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the process-wide logger through TARNO_LOG, Log, Send and MinLogLevelForFile, and checks
// the resulting levels and the lines that reach a recording sink. Tests install the sink through
// the fixture, log, and then read back a copy of what was recorded. The logger, the default level,
// the context and the thread name provider outlive a single test, so the fixture resets them after
// each one. A call site settles its level source on first use, so patterns affect it only when set
// before it first runs.
struct Line {
  int level;
  std::optional<absl::Time> time;
  std::string text;  // the formatted text, or the raw message
  std::string function;
  std::string file;
  int line;
  std::vector<LogSegment> segments;
};

// Records what the logger hands it, of whichever kind it was made.
class RecordingSink : public LoggerSink {
 public:
  explicit RecordingSink(int kind) : LoggerSink(kind) {}

  // The site is already folded into the text, so function and file stay empty and the line is 0.
  void LogFormatted(int level, std::optional<absl::Time> time,
                    absl::string_view text) override {
    absl::MutexLock lock(&mu_);
    lines_.push_back({level, time, std::string(text), "", "", 0, {}});
  }
  // The site's C strings are copied into the record, because Send points file_base_name at a
  // string that is gone once it returns.
  void LogStructured(int level, std::optional<absl::Time> time,
                     const LogSite& site, absl::string_view message,
                     std::vector<LogSegment> segments) override {
    absl::MutexLock lock(&mu_);
    lines_.push_back({level, time, std::string(message), site.function,
                      site.file_base_name, site.line, std::move(segments)});
  }

  // Returns a copy made under the lock, so a test can walk the lines without holding it.
  std::vector<Line> lines() const {
    absl::MutexLock lock(&mu_);
    return lines_;
  }

 private:
  mutable absl::Mutex mu_;
  std::vector<Line> lines_ ABSL_GUARDED_BY(mu_);
};

// Leaves the process-wide logger as the program runs it.
class LoggerTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a sink, pattern or level set by one test does not leak
  // into the next. A thread name provider may be a local of the test body, which is one more
  // reason to unset it here.
  void TearDown() override {
    GetLogger()->SetSinkForTesting({});
    GetLogger()->SetPatternsForTesting({});
    GetLogger()->SetPrefixModeForTesting(1);
    SetDefaultMinLogLevelForTesting(kLogLevelINFO);
    SetCurrentContext("");
    SetCurrentThreadNameProvider(nullptr);
  }

  // The logger keeps only a weak reference, so the returned pointer is the sole owner. The caller
  // must hold it while logging, or the lines go to standard error.
  std::shared_ptr<RecordingSink> InstallSink(int kind) {
    auto sink = std::make_shared<RecordingSink>(kind);
    GetLogger()->SetSinkForTesting(sink);
    return sink;
  }

  // The prefix expected for the calling thread while it has no name provider and no context; it
  // ends with the blank that precedes the message.
  static std::string Prefix(const char* file, int line, const char* function) {
    return absl::StrCat("[", GetCurrentThreadId(), ":NonTarnoThread] ", file,
                        ":", line, ":", function, " ");
  }
};

TEST_F(LoggerTest, MinLogLevelForFile) {
  struct Case {
    std::vector<LogLevelPattern> patterns;
    const char* name;
    int level;
  };
  // Rows two and three hold the same patterns in opposite order: the last match wins, so
  // "posix_util.cc" gets 0 (FINE) in one and 2 (ERROR) in the other.
  const Case kCases[] = {
      {{}, "posix_util.cc", kLogLevelINFO},
      {{{"posix*", 2}, {"posix_util", 0}}, "posix_util.cc", kLogLevelFINE},
      {{{"posix_util", 0}, {"posix*", 2}}, "posix_util.cc", kLogLevelERROR},
      {{{"posix*", 2}, {"posix_util", 0}}, "posix_time.cc", kLogLevelERROR},
      // Matched up to the first '.', so a pattern cannot see the extension.
      {{{"posix_util.cc", 0}}, "posix_util.cc", kLogLevelINFO},
      {{{"posix_util", 0}}, "posix_util.test.cc", kLogLevelFINE},
      {{{"*", 3}}, "win_util.cc", kLogLevelNONE},
      {{{"*", 0}}, "", kLogLevelINFO},  // an empty name takes the default
  };
  for (const Case& c : kCases) {
    // Replaces the whole list, so no pattern carries over from the row before.
    GetLogger()->SetPatternsForTesting(c.patterns);
    EXPECT_EQ(MinLogLevelForFile(c.name)->load(), c.level) << c.name;
  }
}

TEST_F(LoggerTest, DefaultLevelReachesOnlyUnmatchedFiles) {
  // The pattern's level equals the starting default, so both files read INFO at first and only the
  // later change of the default tells their pointers apart.
  GetLogger()->SetPatternsForTesting({{"matched", kLogLevelINFO}});
  const std::atomic<int>* unmatched = MinLogLevelForFile("other.cc");
  const std::atomic<int>* matched = MinLogLevelForFile("matched.cc");
  SetDefaultMinLogLevelForTesting(kLogLevelERROR);
  EXPECT_EQ(unmatched->load(), kLogLevelERROR);
  EXPECT_EQ(matched->load(), kLogLevelINFO);
}

TEST_F(LoggerTest, FormattedSinkTakesPrefixedRedactedLines) {
  auto sink = InstallSink(LoggerSink::kFormatted);
  // FINE (0) lies below the default minimum INFO (1), so this line must not reach the sink.
  TARNO_LOG(FINE) << "dropped";
  // Holds the number of the statement just below; the second log call is then expected at line +
  // 1, so these three lines must stay together.
  const int line = __LINE__ + 1;
  TARNO_LOG(INFO) << "token access_token=abc " << 5 << ' ' << false;
  TARNO_LOG(ERROR) << "failed";

  const std::vector<Line> lines = sink->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, kLogLevelINFO);
  // TARNO_LOG passes no time, and the logger hands that on instead of filling in the current time.
  EXPECT_EQ(lines[0].time, std::nullopt);
  // The secret's value ends at the blank, so the 5 and the false after it survive redaction.
  EXPECT_EQ(lines[0].text, Prefix("logger_impl_test.cc", line, "TestBody") +
                               "token access_token=<Redacted> 5 false");
  EXPECT_EQ(lines[1].level, kLogLevelERROR);
  EXPECT_EQ(lines[1].text,
            Prefix("logger_impl_test.cc", line + 1, "TestBody") + "failed");
}

TEST_F(LoggerTest, PrefixCarriesThreadNameAndContext) {
  class Named : public ThreadNameProvider {
   public:
    std::string ThreadName() const override { return "Pool-1"; }
  } name;
  auto sink = InstallSink(LoggerSink::kFormatted);
  const LogSite site{"Fn", "file.cc", 9, "/src/file.cc"};
  const LogSite no_line{"Fn", "file.cc", 0, "/src/file.cc"};
  const std::string tid = absl::StrCat(GetCurrentThreadId());

  GetLogger()->Log(kLogLevelINFO, site, std::nullopt, "a", {});
  GetLogger()->Log(kLogLevelINFO, no_line, std::nullopt, "b", {});
  SetCurrentThreadNameProvider(&name);
  SetCurrentContext("job 7");
  GetLogger()->Log(kLogLevelINFO, site, std::nullopt, "c", {});
  GetLogger()->Log(kLogLevelINFO, no_line, std::nullopt, "d", {});
  // Without the prefix the text is the message alone, yet the client_id value in it must still be
  // redacted.
  GetLogger()->SetPrefixModeForTesting(0);
  GetLogger()->Log(kLogLevelINFO, site, std::nullopt, "e client_id=x", {});

  std::vector<std::string> texts;
  for (const Line& l : sink->lines()) texts.push_back(l.text);
  EXPECT_THAT(texts, ElementsAre("[" + tid + ":NonTarnoThread] file.cc:9:Fn a",
                                 "[" + tid + ":NonTarnoThread] file.cc:Fn b",
                                 "[" + tid + ":Pool-1][job 7] file.cc:9:Fn c",
                                 "[" + tid + ":Pool-1][job 7] file.cc:Fn d",
                                 "e client_id=<Redacted>"));
}

TEST_F(LoggerTest, StructuredSinkTakesRawMessageAndLiteralSegments) {
  // One array holds two NUL-terminated texts: "literal" at offset 0 and "secret=" at offset 8,
  // after the embedded NUL. Both therefore lie in the single range registered next.
  static const char kLiterals[] = "literal\0secret=";
  RegisterReadOnlyLiteralRange(kLiterals, kLiterals + sizeof(kLiterals));
  auto sink = InstallSink(LoggerSink::kStructured);
  const std::string dynamic = "dyn";
  const int line = __LINE__ + 1;
  // The last operand is a literal as well, but it lies outside the registered range, so no segment
  // is expected for it.
  TARNO_LOG(INFO) << kLiterals << dynamic << (kLiterals + 8)
                  << "access_token=t";

  const std::vector<Line> lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogLevelINFO);
  // A structured sink gets the message unredacted, so the access_token value is still there.
  EXPECT_EQ(lines[0].text, "literaldynsecret=access_token=t");
  EXPECT_EQ(lines[0].function, "TestBody");
  EXPECT_EQ(lines[0].file, "logger_impl_test.cc");
  EXPECT_EQ(lines[0].line, line);
  // "literal" fills bytes 0 to 6 and "dyn" bytes 7 to 9, so "secret=" starts at 10; both literals
  // are 7 bytes long.
  EXPECT_THAT(lines[0].segments,
              ElementsAre(LogSegment{0, 7}, LogSegment{10, 7}));
}

TEST_F(LoggerTest, SinkOfAnotherKindTakesNothing) {
  // Kind 2 is neither formatted nor structured. The sink still counts as live, so the logger takes
  // the line and hands it to neither operation.
  auto other = InstallSink(2);
  TARNO_LOG(ERROR) << "to nobody";
  EXPECT_THAT(other->lines(), IsEmpty());
}

TEST_F(LoggerTest, CallSiteKeepsItsFirstLevel) {
  auto sink = InstallSink(LoggerSink::kFormatted);
  // The lambda makes one call site that runs three times and so shares one stored level pointer;
  // writing the statement out three times would make three sites.
  auto log_at_one_site = [] { TARNO_LOG(INFO) << "kept"; };
  log_at_one_site();
  // The site matched no pattern on first use: later patterns do not reach
  // it, a fresh site sees them, and the default level reaches it.
  GetLogger()->SetPatternsForTesting({{"logger_impl_test", kLogLevelNONE}});
  // Still recorded, as the second line: the site points at the default level, which is still INFO,
  // and does not consult the new NONE pattern.
  log_at_one_site();
  TARNO_LOG(ERROR) << "fresh site";
  // Raises the default that the old site points at, so its third run is dropped. With the fresh
  // site silenced by the pattern, two lines remain.
  SetDefaultMinLogLevelForTesting(kLogLevelERROR);
  log_at_one_site();
  EXPECT_EQ(sink->lines().size(), 2u);
}

TEST_F(LoggerTest, AbseilEntriesBecomeLinesOfTheLiveSink) {
  struct Case {
    absl::LogSeverity severity;
    int level;
  };
  // The utility logger has no warning level, so kWarning shares INFO, and kFatal shares ERROR with
  // kError.
  const Case kCases[] = {
      {absl::LogSeverity::kInfo, kLogLevelINFO},
      {absl::LogSeverity::kWarning, kLogLevelINFO},
      {absl::LogSeverity::kError, kLogLevelERROR},
      {absl::LogSeverity::kFatal, kLogLevelERROR},
  };
  auto sink = InstallSink(LoggerSink::kStructured);
  // A fixed time far from the present shows that the entry's own timestamp is passed on, not the
  // time of the call.
  const absl::Time time = absl::FromUnixSeconds(1000);
  for (const Case& c : kCases) {
    GetLogger()->Send(absl::log_internal::LogEntryTestPeer::Make(
        c.severity, "/src/dir/x.cc", 7, "entry", time));
  }
  const std::vector<Line> lines = sink->lines();
  // Must hold before the loop below, which uses the same index for the recorded lines and the
  // table rows.
  ASSERT_EQ(lines.size(), std::size(kCases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, kCases[i].level) << i;
    EXPECT_EQ(lines[i].time, time);
    EXPECT_EQ(lines[i].text, "entry");
    // An abseil entry names no function, so Send fills in this fixed word.
    EXPECT_EQ(lines[i].function, "UNKNOWN");
    // The entry was made with "/src/dir/x.cc"; the directories must be gone from the base name.
    EXPECT_EQ(lines[i].file, "x.cc");
    EXPECT_EQ(lines[i].line, 7);
  }
}

}  // namespace
}  // namespace tarno::internal
