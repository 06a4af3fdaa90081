// The bridge in process: lines, events and session changes as the host
// receives them, re-registration, and concurrent logging while the host
// re-registers.
#include "bridge/dart_interop.h"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/log/log.h"
#include "base/log/log_entry_test_peer.h"
#include "base/status/source_location.h"
#include "base/status/status.h"
#include "bridge/dart_interop_ffi.h"
#include "bridge/event_codes.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/fake_dart_host.h"

namespace kest::desktop::services::native::dart_interop {
namespace {

using ::kest::testing::FakeDartHost;
using ::kest::testing::HostEvent;
using ::kest::testing::HostLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the process-wide bridge through its C exports and free functions, and compares what a
// fake host recorded with what was sent. The bridge outlives each test, so the fixture registers
// again and then clears the record; every registration inside a test is therefore a repeated one
// and logs the warning before the success line. The last test logs from several threads while the
// main thread keeps replacing the callbacks.
constexpr char kRegistered[] = "INFO: Successfully registered DartInterop";
constexpr char kAlreadyRegistered[] = "WARNING: DartInterop already registered";

FakeDartHost& Host() { return FakeDartHost::Get(); }

// The receiver number picks one of the fake host's log functions, so a recorded line shows which
// registration delivered it.
void RegisterHost(int receiver = 0) {
  ffi_RegisterDartInterop(FakeDartHost::event_function(),
                          FakeDartHost::log_function(receiver),
                          FakeDartHost::sessions_changed_function());
}

// Every test starts registered with the fake host and with nothing received.
// Whether this process registered before is unknown here; the first
// registration of a process is tested through the library in a child.
class DartInteropTest : public ::testing::Test {
 protected:
  // The order matters: registering already delivers lines, so the free function is set first, and
  // Reset comes last to discard the lines and the event that this registration caused.
  void SetUp() override {
    Host().SetFreeFunction(&ffi_FreeHandle);
    RegisterHost();
    Host().Reset();
  }
};

struct LineCase {
  // An int, so that cases can hold values that no named severity has.
  int severity;
  std::string message;
  std::string expected;
};

// Calls Send directly instead of logging, because LOG(FATAL) would end the process and the
// out-of-range severities need a hand-made entry.
TEST_F(DartInteropTest, SendHandsTheHostSeverityAndMessageCutBeforeTheTrace) {
  const LineCase cases[] = {
      {0, "abc\n=== Source Location Trace: ===\na.cc:1\nb.cc:2\n", "INFO: abc"},
      {1, "first\nsecond", "WARNING: first\nsecond"},
      {2, "x\n=== Source Location Trace: ===\n=== Source Location Trace: ===",
       "ERROR: x"},
      {3, "last words", "FATAL: last words"},
      {7, "odd", "UNKNOWN: odd"},
      {-1, "below", "UNKNOWN: below"},
      {0, "", "INFO: "},
      // Only the trace with its leading newline is cut.
      {0, "=== Source Location Trace: ===", "INFO: === Source Location Trace: ==="},
  };
  for (const LineCase& c : cases) {
    const absl::LogEntry entry = absl::log_internal::LogEntryTestPeer::Make(
        static_cast<absl::LogSeverity>(c.severity), "dir/file.cc", 12,
        c.message);
    DartInterop::GetInstance().Send(entry);
  }
  std::vector<std::string> expected;
  for (const LineCase& c : cases) expected.push_back(c.expected);
  EXPECT_EQ(Host().line_texts(), expected);
}

TEST_F(DartInteropTest, LineLoggedOnAnotherThreadArrivesWithoutTheStatusTrace) {
  absl::Status status = util::MakeStatus(absl::StatusCode::kNotFound, "gone",
                                         absl::SourceLocation(10, "a.cc"));
  util::AddSourceLocation(&status, absl::SourceLocation(20, "b.cc"));
  // Makes sure the text really carries a trace; otherwise the final expectation would pass without
  // anything having been cut.
  ASSERT_THAT(util::StatusToString(status),
              ::testing::HasSubstr("=== Source Location Trace: ==="));
  std::thread logger(
      [&status] { LOG(WARNING) << "abc " << util::StatusToString(status); });
  // Delivery happens on the logging thread, so the test waits for the line before reading the
  // host's record.
  ASSERT_TRUE(Host().WaitForLines(1));
  logger.join();
  EXPECT_THAT(Host().line_texts(), ElementsAre("WARNING: abc NOT_FOUND: gone"));
}

TEST_F(DartInteropTest, SecondRegistrationWarnsThenSucceedsAndSendsTheEvent) {
  // Receiver 1 differs from the fixture's 0. Both lines must arrive there, which shows that the
  // callbacks are swapped before anything is logged.
  RegisterHost(1);
  const std::vector<HostLine> lines = Host().lines();
  const std::vector<HostEvent> events = Host().events();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, kAlreadyRegistered);
  EXPECT_EQ(lines[1].text, kRegistered);
  EXPECT_EQ(lines[0].receiver, 1);
  EXPECT_EQ(lines[1].receiver, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, DART_INTEROP_REGISTERED);
  EXPECT_FALSE(events[0].has_value);
  EXPECT_FALSE(events[0].has_text);
  // The sequence numbers show that the event is sent after the success line.
  EXPECT_GT(events[0].sequence, lines[1].sequence);

  Host().Reset();
  // Had the second registration added the sink again, this line would arrive twice.
  LOG(INFO) << "once";
  EXPECT_THAT(Host().line_texts(), ElementsAre("INFO: once"));
}

TEST_F(DartInteropTest, NullLogFunctionDeliversNoLine) {
  ffi_RegisterDartInterop(FakeDartHost::event_function(), nullptr,
                          FakeDartHost::sessions_changed_function());
  LOG(ERROR) << "nobody hears this";
  SendDartEvent(1234);
  EXPECT_THAT(Host().lines(), IsEmpty());
  // Two events: one from the registration above and one for 1234. A missing log function doesn't
  // stop events.
  ASSERT_EQ(Host().events().size(), 2u);
  EXPECT_EQ(Host().events()[0].code, DART_INTEROP_REGISTERED);
}

TEST_F(DartInteropTest, MissingEventAndSessionsFunctionsAreLoggedAsWarnings) {
  // Only the log function is present, so each missing callback shows up as a line. The first
  // ignored event, 47, comes from the registration itself, before the two explicit calls; the
  // value 1063 isn't part of the warning.
  ffi_RegisterDartInterop(nullptr, FakeDartHost::log_function(0), nullptr);
  NotifyActiveWindowsSessionsChanged();
  SendDartEvent(WINDOWS_SERVICE_START_SERVICE_CONTROL_DISPATCHER_ERROR, 1063);
  EXPECT_THAT(
      Host().line_texts(),
      ElementsAre(kAlreadyRegistered, kRegistered,
                  "WARNING: Tallyrun logging not yet registered; ignoring "
                  "event: 47",
                  "WARNING: OnActiveWindowsSessionsChanged not yet registered; "
                  "ignoring changed active windows sessions",
                  "WARNING: Tallyrun logging not yet registered; ignoring "
                  "event: 48"));
  EXPECT_THAT(Host().events(), IsEmpty());
  EXPECT_EQ(Host().sessions_changed_count(), 0);
}

struct EventCase {
  int32_t code;
  std::optional<int64_t> value;
  std::optional<const char*> text;
};

// Covers negative codes and values, the largest int64 value, and an empty text as opposed to none.
TEST_F(DartInteropTest, EventsReachTheHostWithTheirValueAndText) {
  const EventCase cases[] = {
      {DART_INTEROP_REGISTERED, std::nullopt, std::nullopt},
      {WINDOWS_SERVICE_START_SERVICE_CONTROL_DISPATCHER_ERROR, 1063,
       std::nullopt},
      {WINDOWS_SERVICE_REGISTER_SERVICE_CONTROL_HANDLER_ERROR, -5, "handler"},
      {-2, std::nullopt, ""},
      {7, INT64_MAX, "both"},
  };
  for (const EventCase& c : cases) SendDartEvent(c.code, c.value, c.text);
  const std::vector<HostEvent> events = Host().events();
  // Stops here on a wrong count, since the loop indexes both sequences together.
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) {
    const EventCase& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].code, c.code);
    EXPECT_EQ(events[i].has_value, c.value.has_value());
    EXPECT_EQ(events[i].value, c.value.value_or(0));
    EXPECT_EQ(events[i].has_text, c.text.has_value());
    // An absent text and an empty one both compare as "" here; only the has_text check above tells
    // them apart.
    EXPECT_EQ(events[i].text, c.text.value_or(""));
  }
  NotifyActiveWindowsSessionsChanged();
  NotifyActiveWindowsSessionsChanged();
  EXPECT_EQ(Host().sessions_changed_count(), 2);
  // With every callback present no warning is logged, so the host has no lines.
  EXPECT_THAT(Host().lines(), IsEmpty());
}

// Every line logged while the host keeps re-registering reaches exactly one
// of the registered log functions, exactly once.
TEST_F(DartInteropTest, ConcurrentLoggingDuringReRegistrationDeliversEachLineOnce) {
  constexpr int kLoggers = 4;
  constexpr int kLinesPerLogger = 300;
  constexpr int kMinRegistrations = 50;
  std::atomic<int> loggers_done{0};
  std::atomic<bool> start{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < kLoggers; ++t) {
    // Each thread spins until start is set, so that logging begins only once all threads exist and
    // overlaps the registrations.
    loggers.emplace_back([t, &start, &loggers_done] {
      while (!start.load()) std::this_thread::yield();
      for (int i = 0; i < kLinesPerLogger; ++i) {
        LOG(INFO) << "line " << t << " " << i;
      }
      loggers_done.fetch_add(1);
    });
  }
  start.store(true);
  int registrations = 0;
  // Runs for at least 50 registrations and until every logger has finished, so callbacks keep
  // being replaced for as long as lines are logged.
  while (registrations < kMinRegistrations || loggers_done.load() < kLoggers) {
    RegisterHost(registrations % FakeDartHost::kLogFunctions);
    ++registrations;
  }
  for (std::thread& logger : loggers) logger.join();

  // A multiset keeps duplicates, so a line delivered twice would raise its count instead of
  // vanishing.
  std::multiset<std::string> logged;
  int registered_lines = 0;
  for (const HostLine& line : Host().lines()) {
    if (line.text == kRegistered) {
      ++registered_lines;
    } else if (line.text != kAlreadyRegistered) {
      logged.insert(line.text);
    }
  }
  // Each registration logs its success line once, whichever receiver gets it.
  EXPECT_EQ(registered_lines, registrations);
  // 4 loggers with 300 lines each make 1200. This total, together with a count of 1 for each
  // expected text below, rules out lost, repeated and altered lines.
  ASSERT_EQ(logged.size(), size_t{kLoggers * kLinesPerLogger});
  for (int t = 0; t < kLoggers; ++t) {
    for (int i = 0; i < kLinesPerLogger; ++i) {
      ASSERT_EQ(logged.count(absl::StrCat("INFO: line ", t, " ", i)), 1u)
          << t << " " << i;
    }
  }
  // One event per registration in the loop; the fixture's own was discarded by Reset.
  EXPECT_EQ(Host().events().size(), size_t(registrations));
}

}  // namespace
}  // namespace kest::desktop::services::native::dart_interop
