// Tests of util::StatusBuilder: message joining, recorded locations, logging
// modes and their per-site state, and routing of the logged line.
#include "base/status/status_builder.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "absl/types/optional.h"
#include "base/log/globals.h"
#include "base/log/log_entry.h"
#include "base/log/log_sink.h"
#include "base/log/log_sink_registry.h"
#include "base/status/error_space.h"
#include "base/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace util {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using JoinStyle = StatusBuilder::MessageJoinStyle;

// The tests build statuses through a builder and check the result's code, message, payloads and
// locations, or the lines that reached a capturing sink. The fixture registers one sink with the
// logging library for the length of a test and holds a second that a builder must be pointed at,
// so comparing the two shows where a line was routed. The counts and times behind every-N and
// every-period logging belong to a call site and outlive the builder, so those tests pass
// hand-made locations with file-name arrays of their own. The period tests also swap the
// process-wide clock and put the previous one back afterwards.
struct Captured {
  absl::LogSeverity severity;
  int verbosity;
  std::string basename;
  int line;
  std::string text;
};

// Copies the entry's strings into owned ones, so a captured line can be examined after Send has
// returned and the entry is gone.
class CaptureSink : public absl::LogSink {
 public:
  void Send(const absl::LogEntry& entry) override {
    // The threaded every-N test sends to one sink from several threads at once, so the append
    // needs the lock.
    absl::MutexLock lock(&mu_);
    entries_.push_back({entry.log_severity(), entry.verbosity(),
                        std::string(entry.source_basename()),
                        entry.source_line(),
                        std::string(entry.text_message())});
  }

  // Returns a copy because a reference would let the caller read the vector after the lock is
  // released.
  std::vector<Captured> entries() const {
    absl::MutexLock lock(&mu_);
    return entries_;
  }
  // Takes the lock through entries(), so it must not be called with mu_ already held.
  std::size_t count() const { return entries().size(); }

 private:
  mutable absl::Mutex mu_;
  std::vector<Captured> entries_ ABSL_GUARDED_BY(mu_);
};

using Locations = std::vector<std::pair<std::string, int>>;

// Reduces locations to file and line pairs in their stored order, so that a test can compare the
// whole list, order included, with ElementsAre.
Locations LocationsOf(const absl::Status& status) {
  Locations locations;
  for (const absl::SourceLocation& l : GetSourceLocations(status)) {
    locations.emplace_back(l.file_name(), static_cast<int>(l.line()));
  }
  return locations;
}

// Every test sees what reaches the default sinks through `registered_`, and
// what is sent to the builder's own sink through `own_`.
class StatusBuilderTest : public ::testing::Test {
 protected:
  // The registry keeps a pointer to this member, so TearDown has to remove it before the fixture
  // is destroyed.
  void SetUp() override { absl::AddLogSink(&registered_); }
  void TearDown() override { absl::RemoveLogSink(&registered_); }

  CaptureSink registered_;
  CaptureSink own_;
};

TEST_F(StatusBuilderTest, OkBaseStaysOkAndLogsNothing) {
  StatusBuilder builder(absl::OkStatus());
  builder << "ignored " << 42;
  builder.Log(absl::LogSeverity::kError).AlsoOutputToSink(&own_).SetPrepend();
  // The lvalue conversion comes first because the rvalue conversion below may consume the builder.
  const absl::Status copied = builder;
  const absl::Status moved = std::move(builder);
  EXPECT_EQ(copied, absl::OkStatus());
  EXPECT_EQ(moved, absl::OkStatus());
  EXPECT_EQ(own_.count(), 0u);
  EXPECT_EQ(registered_.count(), 0u);
}

TEST_F(StatusBuilderTest, FailureGainsBuilderLocation) {
  absl::Status base = MakeStatus(absl::StatusCode::kNotFound, "gone",
                                 absl::SourceLocation(1, "inner.cc"));
  base.SetPayload("example/extra", absl::Cord("extra"));
  // The base already carries inner.cc:1, and the builder adds outer.cc:2 behind it; the payload
  // set above must survive that addition.
  const absl::Status result =
      StatusBuilder(base, absl::SourceLocation(2, "outer.cc"));
  EXPECT_EQ(result.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(result.message(), "gone");
  EXPECT_EQ(result.GetPayload("example/extra"), absl::Cord("extra"));
  EXPECT_THAT(LocationsOf(result), ElementsAre(std::make_pair("inner.cc", 1),
                                               std::make_pair("outer.cc", 2)));
}

TEST_F(StatusBuilderTest, CompactFailureGainsNoLocationUntilItHasText) {
  const absl::SourceLocation at(3, "compact.cc");
  const absl::Status plain = StatusBuilder(absl::StatusCode::kAborted, at);
  EXPECT_EQ(plain, absl::Status(absl::StatusCode::kAborted, ""));

  // The streamed text gives the code-only status a message, and only then can it hold a location.
  // The expected location therefore also shows that text is joined before the location is added.
  const absl::Status annotated = StatusBuilder(absl::StatusCode::kAborted, at)
                                 << "why";
  EXPECT_EQ(annotated.message(), "why");
  EXPECT_THAT(LocationsOf(annotated),
              ElementsAre(std::make_pair("compact.cc", 3)));
}

struct JoinCase {
  const char* name;
  absl::Status base;
  JoinStyle style;
  std::string added;
  std::string expected_message;
};

// Gives a status in abseil's moved-from state: not OK, with a fixed message that is held inline.
// Joining text has to read that message and keep it.
absl::Status MovedFrom() {
  absl::Status source = absl::NotFoundError("m");
  absl::Status taken = std::move(source);
  return source;  // NOLINT(bugprone-use-after-move): the moved-from state.
}

TEST_F(StatusBuilderTest, JoinStyles) {
  const JoinCase cases[] = {
      {"annotate", absl::NotFoundError("m"), JoinStyle::kAnnotate, "x", "m; x"},
      {"annotate empty message", absl::Status(absl::StatusCode::kNotFound, ""),
       JoinStyle::kAnnotate, "x", "x"},
      {"append", absl::NotFoundError("m"), JoinStyle::kAppend, "x", "mx"},
      {"prepend", absl::NotFoundError("m"), JoinStyle::kPrepend, "x", "xm"},
      {"nothing added", absl::NotFoundError("m"), JoinStyle::kPrepend, "", "m"},
      {"moved-from", MovedFrom(), JoinStyle::kAnnotate, "x",
       "Status accessed after move.; x"},
  };
  // Each case runs twice, through the static join and through a builder, and both must give the
  // same message.
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    const absl::Status joined =
        StatusBuilder::JoinMessageToStatus(c.base, c.added, c.style);
    EXPECT_EQ(joined.code(), c.base.code());
    EXPECT_EQ(joined.message(), c.expected_message);

    StatusBuilder builder(c.base);
    builder << c.added;
    // The style is set after the text is streamed, which works because joining waits for the
    // conversion. Annotating is the default and needs no setter.
    if (c.style == JoinStyle::kAppend) builder.SetAppend();
    if (c.style == JoinStyle::kPrepend) builder.SetPrepend();
    const absl::Status built = std::move(builder);
    EXPECT_EQ(built.message(), c.expected_message);
  }
  EXPECT_TRUE(StatusBuilder::JoinMessageToStatus(absl::OkStatus(), "x",
                                                 JoinStyle::kAnnotate)
                  .ok());
}

TEST_F(StatusBuilderTest, JoinKeepsErrorSpace) {
  // Code 9 belongs to the error space and is not a canonical code, so the pair of space and code
  // is checked to show that rewriting the message did not lose it.
  const absl::Status base = MakeErrorSpaceStatus(*UnknownErrorSpace(), 9, "m");
  const absl::Status result = StatusBuilder(base) << "x";
  EXPECT_EQ(result.message(), "m; x");
  EXPECT_EQ(GetErrorSpaceAndCode(result),
            std::make_pair(UnknownErrorSpace(), 9));
}

// Must stay above Outer: both record the line of their own builder call, and the test expects the
// inner line number to be the smaller one.
absl::Status Inner() {
  return StatusBuilder(absl::NotFoundError("gone")) << "inner";
}

// Wraps the finished status of Inner in a second builder, so the message grows from "gone" to
// "gone; inner" and then to "gone; inner; outer". The result converts straight to StatusOr.
absl::StatusOr<int> Outer() { return StatusBuilder(Inner()) << "outer"; }

TEST_F(StatusBuilderTest, TwoBuildersListTwoLocationsInnerFirst) {
  const absl::StatusOr<int> result = Outer();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.status().message(), "gone; inner; outer");
  const std::vector<absl::SourceLocation> locations =
      GetSourceLocations(result.status());
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_LT(locations[0].line(), locations[1].line());
  EXPECT_STREQ(locations[0].file_name(), __FILE__);
  // The expected trace is put together from the recorded line numbers, so moving the helpers
  // within the file does not break the check.
  EXPECT_THAT(
      StatusToString(result.status()),
      HasSubstr("\n=== Source Location Trace: ===\n" + std::string(__FILE__) +
                ":" + std::to_string(locations[0].line()) + "\n" +
                std::string(__FILE__) + ":" +
                std::to_string(locations[1].line()) + "\n"));
}

TEST_F(StatusBuilderTest, CopyStreamsIntoItsOwnMessage) {
  StatusBuilder original(absl::NotFoundError("m"));
  original << "a";
  // The copy takes over the "a" already streamed, and from here each builder has its own text. A
  // shared buffer would mix "b" and "c" into both messages.
  StatusBuilder copy = original;
  copy << "b";
  original << "c";
  EXPECT_EQ(absl::Status(copy).message(), "m; ab");
  EXPECT_EQ(absl::Status(original).message(), "m; ac");
  // An lvalue conversion leaves the builder usable.
  EXPECT_EQ(absl::Status(original).message(), "m; ac");
}

TEST_F(StatusBuilderTest, LoggedLineIsTheResultTextAtTheBuilderLocation) {
  const absl::Status base = MakeStatus(absl::StatusCode::kNotFound, "m",
                                       absl::SourceLocation(1, "inner.cc"));
  // The << binds more loosely than the member calls, so "x" is streamed after Log is set. It still
  // appears in the logged line because logging waits for the conversion.
  const absl::Status result =
      StatusBuilder(base, absl::SourceLocation(33, "/some/dir/outer.cc"))
          .Log(absl::LogSeverity::kWarning)
          .OnlyOutputToSink(&own_)
      << "x";
  const std::vector<Captured> entries = own_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].severity, absl::LogSeverity::kWarning);
  EXPECT_EQ(entries[0].basename, "outer.cc");
  EXPECT_EQ(entries[0].line, 33);
  // Logged before the builder's own location is added.
  EXPECT_EQ(entries[0].text, "NOT_FOUND: m; x");
  EXPECT_EQ(LocationsOf(result).size(), 2u);
}

TEST_F(StatusBuilderTest, EveryConversionOfAnLvalueLogs) {
  StatusBuilder builder(absl::InternalError("m"));
  // Log only records the mode here; the two conversions below each write their own line.
  builder.Log(absl::LogSeverity::kInfo).OnlyOutputToSink(&own_);
  absl::Status first = builder;
  absl::Status second = builder;
  EXPECT_EQ(own_.count(), 2u);
}

TEST_F(StatusBuilderTest, EmitStackTraceAddsTraceToLoggedLine) {
  absl::Status result = StatusBuilder(absl::InternalError("m"))
                            .Log(absl::LogSeverity::kInfo)
                            .EmitStackTrace()
                            .OnlyOutputToSink(&own_);
  const std::vector<Captured> entries = own_.entries();
  ASSERT_EQ(entries.size(), 1u);
  // Only the start is compared, since the frames depend on the build. The trace belongs to the
  // logged line and must not leak into the status itself, as the last check shows.
  EXPECT_THAT(entries[0].text,
              ::testing::StartsWith("INTERNAL: m\nStack trace:\n"));
  EXPECT_THAT(StatusToString(result), ::testing::Not(HasSubstr("Stack trace")));
}

struct RoutingCase {
  const char* name;
  enum { kNoSink, kAlso, kOnly, kOnlyNull } routing;
  std::size_t own_entries;
  std::size_t registered_entries;
};

TEST_F(StatusBuilderTest, Routing) {
  const RoutingCase cases[] = {
      {"default sinks", RoutingCase::kNoSink, 0, 1},
      {"also to sink", RoutingCase::kAlso, 1, 1},
      {"only to sink", RoutingCase::kOnly, 1, 0},
      {"only to no sink", RoutingCase::kOnlyNull, 0, 0},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sinks gather lines across all cases, so each case compares the increase and not the
    // total.
    const std::size_t own_before = own_.count();
    const std::size_t registered_before = registered_.count();
    StatusBuilder builder(absl::InternalError("routed"));
    builder.Log(absl::LogSeverity::kInfo);
    if (c.routing == RoutingCase::kAlso) builder.AlsoOutputToSink(&own_);
    if (c.routing == RoutingCase::kOnly) builder.OnlyOutputToSink(&own_);
    // A null sink with the "only" form still shuts out the default sinks, so the line goes
    // nowhere.
    if (c.routing == RoutingCase::kOnlyNull) builder.OnlyOutputToSink(nullptr);
    const absl::Status result = std::move(builder);
    EXPECT_EQ(own_.count() - own_before, c.own_entries);
    EXPECT_EQ(registered_.count() - registered_before, c.registered_entries);
  }
}

// The given values are plain integers because 7 and -1 name no severity. Values above the range
// become kError, not kFatal, so they do not end the process, and values below it become kInfo.
TEST_F(StatusBuilderTest, SeverityIsNormalised) {
  const struct {
    int given;
    absl::LogSeverity logged;
  } cases[] = {
      {7, absl::LogSeverity::kError},
      {-1, absl::LogSeverity::kInfo},
      {1, absl::LogSeverity::kWarning},
      {2, absl::LogSeverity::kError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    CaptureSink sink;
    const absl::Status result =
        StatusBuilder(absl::InternalError("m"))
            .Log(static_cast<absl::LogSeverity>(c.given))
            .OnlyOutputToSink(&sink);
    const std::vector<Captured> entries = sink.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].severity, c.logged);
  }
}

// Distinct arrays with the same text: call sites are keyed by the file
// name's pointer, so these are two sites.
constexpr char kEveryNFileA[] = "every_n_site.cc";
constexpr char kEveryNFileB[] = "every_n_site.cc";

// The line is fixed at 10, so calls differ in site only by the file pointer. Named arrays give
// distinct pointers, whereas equal string literals may share one address.
absl::Status BuildEveryN(const char* file, int n, absl::LogSink* sink) {
  return StatusBuilder(absl::InternalError("m"), absl::SourceLocation(10, file))
      .LogEveryN(absl::LogSeverity::kWarning, n)
      .OnlyOutputToSink(sink);
}

TEST_F(StatusBuilderTest, LogEveryNCountsPerSite) {
  CaptureSink sink_a;
  CaptureSink sink_b;
  std::vector<std::size_t> logged_a;
  std::vector<std::size_t> logged_b;
  for (int i = 1; i <= 7; ++i) {
    BuildEveryN(kEveryNFileA, 3, &sink_a).IgnoreError();
    logged_a.push_back(sink_a.count());
    // Site B is converted twice as often; it keeps its own count.
    BuildEveryN(kEveryNFileB, 3, &sink_b).IgnoreError();
    BuildEveryN(kEveryNFileB, 3, &sink_b).IgnoreError();
    // After round i site B has had 2i conversions, and its sink holds 2i/3 lines rounded up: 4
    // conversions in round 2 give 2 lines, and 14 in round 7 give 5.
    logged_b.push_back(sink_b.count());
  }
  // Site A logs on conversions 1, 4 and 7.
  EXPECT_THAT(logged_a, ElementsAre(1, 1, 1, 2, 2, 2, 3));
  // Site B logs on conversions 1, 4, 7, 10 and 13 of its 14.
  EXPECT_THAT(logged_b, ElementsAre(1, 2, 2, 3, 4, 4, 5));
}

constexpr char kEveryNSharedFile[] = "every_n_shared.cc";

TEST_F(StatusBuilderTest, LogEveryNCountsEveryThreadsConversions) {
  constexpr int kThreads = 4;
  constexpr int kConversionsPerThread = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kConversionsPerThread; ++i) {
        BuildEveryN(kEveryNSharedFile, 3, &own_).IgnoreError();
      }
    });
  }
  // Joining first makes the count final and keeps the threads from outliving the sink they write
  // to.
  for (std::thread& thread : threads) thread.join();
  // The 4 threads make 120 conversions, a multiple of 3, so exactly 40 lines are due however the
  // threads interleave.
  EXPECT_EQ(own_.count(), kThreads * kConversionsPerThread / 3u);
}

constexpr char kEveryNZeroFile[] = "every_n_zero.cc";

// With n at 0 there is no interval to count, and all three conversions log.
TEST_F(StatusBuilderTest, LogEveryNBelowOneLogsEveryTime) {
  for (int i = 0; i < 3; ++i)
    BuildEveryN(kEveryNZeroFile, 0, &own_).IgnoreError();
  EXPECT_EQ(own_.count(), 3u);
}

// The time source is a plain function pointer that can capture nothing, so the fake time has to
// live in a global.
std::atomic<std::int64_t> g_fake_unix_seconds{0};
absl::Time FakeNow() {
  return absl::FromUnixSeconds(g_fake_unix_seconds.load());
}

// Installs the fake clock for every-period logging.
class StatusBuilderPeriodTest : public StatusBuilderTest {
 protected:
  void SetUp() override {
    StatusBuilderTest::SetUp();
    previous_ = status_builder_internal::SetTimeSourceForTesting(&FakeNow);
  }
  // Undoes SetUp in reverse order. The clock is shared by the process, so leaving the fake one in
  // place would affect later tests.
  void TearDown() override {
    status_builder_internal::SetTimeSourceForTesting(previous_);
    StatusBuilderTest::TearDown();
  }

 private:
  status_builder_internal::TimeSource previous_ = nullptr;
};

constexpr char kPeriodFile[] = "every_period_site.cc";

TEST_F(StatusBuilderPeriodTest, LogsOncePerPeriodPerSite) {
  // The steps form one timeline and depend on their order. With a 60-second period, the line at
  // 1000 blocks 1059 but not 1060, so the boundary counts as passed. 1061 is then measured from
  // 1060, and the long gap before 5000 yields a single line.
  const struct {
    std::int64_t now;
    bool logs;
  } steps[] = {
      {1000, true},                 // first conversion at the site
      {1030, false},                // within the period
      {1059, false}, {1060, true},  // the period has passed
      {1061, false}, {5000, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    g_fake_unix_seconds.store(step.now);
    const std::size_t before = own_.count();
    // Logging happens on conversion, so the chain ends by calling the conversion operator
    // explicitly and then discards the status.
    StatusBuilder(absl::InternalError("m"),
                  absl::SourceLocation(1, kPeriodFile))
        .LogEveryPeriod(absl::LogSeverity::kInfo, absl::Seconds(60))
        .OnlyOutputToSink(&own_)
        .
        operator absl::Status()
        .IgnoreError();
    EXPECT_EQ(own_.count() - before, step.logs ? 1u : 0u);
  }
}

// The directory and extension are there to be ignored: the verbose level below is set for the bare
// file stem.
constexpr char kVerboseFile[] = "/src/status_builder_vlog_site.cc";

TEST_F(StatusBuilderTest, VLogFollowsTheFilesVerboseLevel) {
  auto build = [this](int level) {
    StatusBuilder(absl::InternalError("m"),
                  absl::SourceLocation(4, kVerboseFile))
        .VLog(level)
        .OnlyOutputToSink(&own_)
        .
        operator absl::Status()
        .IgnoreError();
  };
  build(1);
  EXPECT_THAT(own_.entries(), IsEmpty());
  // Level 2 admits messages at level 2 and below, so build(2) logs and build(3) does not.
  absl::SetVLogLevel("status_builder_vlog_site", 2);
  build(2);
  build(3);
  // The level is process-wide, so it is lowered before the assertions, where a failing ASSERT_EQ
  // would return early and skip it.
  absl::SetVLogLevel("status_builder_vlog_site", 0);
  const std::vector<Captured> entries = own_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].severity, absl::LogSeverity::kInfo);
  EXPECT_EQ(entries[0].verbosity, 2);
}

}  // namespace
}  // namespace util
