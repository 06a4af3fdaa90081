// Tests of the logger and the log-event builder: what each setter becomes in
// the event, the event time, and what the logger writes to its store.
#include "eventlog/tallyrun_logger.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/time/simulated_clock.h"
#include "eventlog/proto/device_experiment_ids.pb.h"
#include "eventlog/store/in_memory_log_store.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace wireless_halvern_kest_kestlog {

// Sets the builder fields that have no setter.
class LogEventBuilderTestPeer {
 public:
  // Writes the members directly, with a value other than the type's zero for each. The flow id, 2
  // to the power 40, needs more than 32 bits, so a narrowing on either output path would show.
  static void SetRest(LogEventBuilder* builder) {
    builder->uptime_ms_ = 300;
    builder->boot_count_ = 4;
    builder->cookie_override_ = "cookie";
    builder->component_id_ = "component";
    builder->event_code_ = -7;
    builder->event_flow_id_ = int64_t{1} << 40;
    builder->user_initiated_ = true;
  }
};

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every call yields an empty store of its own, because the counter changes the account name and
// with it the registry key. The maximum of 1000 is far above what these tests write, so one read
// returns everything.
LogStore* NewStore(LogSourceEnum::LogSource source) {
  static std::atomic<int> counter{0};
  LogStoreConfig config;
  config.log_context.set_account_name(
      absl::StrCat("logger-test-", counter.fetch_add(1)));
  config.log_context.set_log_source(source);
  config.max_events_per_read = 1000;
  return *InMemoryLogStore::Create(config);
}

// Returns a copy, since the set that owns the events is destroyed on return. A null set, which an
// empty store gives, becomes an empty vector. Nothing is removed, so a second call sees the same
// events.
std::vector<LogEvent> StoredEvents(LogStore* store) {
  std::unique_ptr<LogEventSet> set = *store->ReadEvents();
  return set == nullptr ? std::vector<LogEvent>() : set->GetLogEvents();
}

// The ids travel as a serialized message inside the clear_blob bytes, so they have to be parsed
// out before they can be compared.
std::vector<int32_t> AlwaysIds(const LogEvent& event) {
  experiments::skewbeam::DeviceExperimentIds ids;
  EXPECT_TRUE(ids.ParseFromString(event.experiment_ids().clear_blob()));
  return {ids.always().begin(), ids.always().end()};
}

TEST(LogEventBuilderTest, ExperimentIdsArePresentOnlyWhenGiven) {
  struct Case {
    std::vector<std::string> tokens;
    std::vector<int64_t> ids;
    bool has_experiment_ids;
    bool has_clear_blob;
  };
  // Tokens or ids alone are enough to create the experiment_ids message, but only ids add a clear
  // blob. With neither, the message must be absent, not merely empty. The token with a zero byte
  // and 0xff shows that tokens are handled as raw bytes.
  const Case cases[] = {
      {{}, {}, false, false},
      {{"tok1", std::string("\0\xff", 2)}, {}, true, false},
      {{}, {5}, true, true},
      {{"tok1"}, {5, 6}, true, true},
  };
  for (const Case& c : cases) {
    LogEventBuilder builder(7);
    builder.SetExperimentTokens(c.tokens);
    builder.SetExperimentIds(c.ids);
    std::unique_ptr<LogEvent> event = builder.Build();
    EXPECT_EQ(event->has_experiment_ids(), c.has_experiment_ids);
    EXPECT_EQ(event->experiment_ids().has_clear_blob(), c.has_clear_blob);
    // Comparing whole vectors checks the order of the tokens as well as their bytes.
    EXPECT_EQ(std::vector<std::string>(
                  event->experiment_ids().encrypted_blob().begin(),
                  event->experiment_ids().encrypted_blob().end()),
              c.tokens);
    if (c.has_clear_blob) {
      EXPECT_EQ(AlwaysIds(*event),
                std::vector<int32_t>(c.ids.begin(), c.ids.end()));
    }
  }
}

TEST(LogEventBuilderTest, NarrowsIdsAndCodesToTheirLow32Bits) {
  LogEventBuilder builder(0);
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1. 2147483648 is 2^31, which reads as INT32_MIN
  // when signed. -1 and 42 fit and stay as they are.
  builder.SetExperimentIds({4294967297, 2147483648, -1, 42});
  // 4294967296 is 2^32 and leaves 0, while -4294967295 is 1 - 2^32 and leaves 1.
  builder.SetTestCodes({4294967296, -4294967295, 3});
  std::unique_ptr<LogEvent> event = builder.Build();
  EXPECT_THAT(AlwaysIds(*event), ElementsAre(1, INT32_MIN, -1, 42));
  EXPECT_THAT(event->test_code(), ElementsAre(0, 1, 3));
}

TEST(LogEventBuilderTest, SetsOnlyTimeAndSourceExtensionByDefault) {
  LogEventBuilder builder(123);
  std::unique_ptr<LogEvent> event = builder.Build();
  EXPECT_EQ(event->event_time_ms(), 123);
  // The source extension is written even when it was never set, so presence and emptiness are
  // checked separately.
  EXPECT_TRUE(event->has_source_extension());
  EXPECT_EQ(event->source_extension(), "");
  for (bool has : {event->has_event_uptime_ms(), event->has_boot_count(),
                   event->has_mirrowax_cookie_override(),
                   event->has_component_id(), event->has_event_code(),
                   event->has_event_flow_id(), event->has_is_user_initiated(),
                   event->has_experiment_ids()}) {
    EXPECT_FALSE(has);
  }
  // A repeated field has no presence flag, so its absence is checked as an empty list.
  EXPECT_THAT(event->test_code(), IsEmpty());

  // Building reads the builder without changing it; setters copy.
  std::string payload("a\0b", 3);
  builder.SetSourceExtension(payload);
  // The caller's string changes after the setter has run; the next Build must still give the old
  // bytes.
  payload[0] = 'x';
  EXPECT_EQ(builder.Build()->source_extension(), std::string("a\0b", 3));
  // Build is called on an lvalue here, so the builder keeps its contents and two builds in a row
  // give equal bytes.
  EXPECT_EQ(builder.Build()->SerializeAsString(),
            builder.Build()->SerializeAsString());
}

// The logger writes SerializeEvent's bytes instead of Build's message: both
// forms must give exactly the generated serialization of the built event.
TEST(LogEventBuilderTest, SerializeEventGivesTheBuiltEventsBytes) {
  struct Case {
    const char* what;
    std::function<void(LogEventBuilder*)> fill;
  };
  // Each token takes at least 32 bytes with its tag and length, so six add at least 192 bytes
  // behind a payload of one byte. One case captures this vector by reference, so it must outlive
  // `cases`.
  const std::vector<std::string> many_tokens(6, std::string(30, 'k'));
  const Case cases[] = {
      {"nothing set", [](LogEventBuilder*) {}},
      {"what a recorder sets",
       [](LogEventBuilder* b) {
         b->SetSourceExtension(std::string(200, 'r'));
         b->SetExperimentTokens({std::string(40, 't')});
         b->SetExperimentIds({4242, 4343});
       }},
      {"negative and wide ids and codes, empty token",
       [](LogEventBuilder* b) {
         b->SetExperimentTokens({""});
         // The second id narrows to 1 and the third to INT32_MIN; both output paths have to narrow
         // alike.
         b->SetExperimentIds({-1, 4294967297, 2147483648});
         // 4294967296 narrows to 0, and a zero element of a repeated field must still be written.
         b->SetTestCodes({-5, 4294967296, 1});
       }},
      {"ids only", [](LogEventBuilder* b) { b->SetExperimentIds({0}); }},
      {"lengths of two and three varint bytes",
       [](LogEventBuilder* b) {
         // A varint byte carries 7 bits, so lengths from 16384 up take three bytes: 20000 does,
         // while the token's 300 takes two.
         b->SetSourceExtension(std::string(20000, '\0'));
         b->SetExperimentTokens({std::string(300, 'x')});
       }},
      {"a tail beyond the room kept after the payload",
       [&many_tokens](LogEventBuilder* b) {
         b->SetSourceExtension("p");
         b->SetExperimentTokens(many_tokens);
       }},
      {"every field without a setter",
       [](LogEventBuilder* b) {
         b->SetSourceExtension("x");
         b->SetTestCodes({2});
         LogEventBuilderTestPeer::SetRest(b);
       }},
  };
  // One time is negative and the other is beyond 32 bits, so each case runs with both kinds.
  for (int64_t time : {int64_t{-2}, int64_t{1798000000000}}) {
    for (const Case& c : cases) {
      // A new builder is made for each case because the last check consumes it.
      LogEventBuilder builder(time);
      c.fill(&builder);
      const std::string built = builder.Build()->SerializeAsString();
      EXPECT_EQ(builder.SerializeEvent(), built) << c.what;
      // The rvalue form may take the payload out of the builder, so it comes last, after Build and
      // the lvalue form have read the same contents.
      EXPECT_EQ(std::move(builder).SerializeEvent(), built) << c.what;
    }
  }
}

TEST(TallyrunLoggerTest, NewEventIsStampedWithFlooredMilliseconds) {
  struct Case {
    absl::Duration since_epoch;
    int64_t ms;
  };
  // The negative fraction tells flooring from truncation: -1500 microseconds is -1.5 ms, which
  // floors to -2 but would truncate to -1. Exactly -1 ms must stay -1.
  const Case cases[] = {
      {absl::Microseconds(1500), 1},
      {absl::Microseconds(-1500), -2},
      {absl::Milliseconds(-1), -1},
      {absl::ZeroDuration(), 0},
      {absl::Seconds(1798000000), int64_t{1798000000} * 1000},
  };
  // One store serves all cases, since NewEvent writes nothing to it; the logger only reads its log
  // source.
  LogStore* store = NewStore(LogSourceEnum::VANTAREL);
  for (const Case& c : cases) {
    // The logger keeps a pointer to the clock, so the clock is declared first and destroyed last.
    tarno::util::SimulatedClock clock(absl::UnixEpoch() + c.since_epoch);
    TallyrunLogger logger(store, &clock);
    EXPECT_EQ(logger.NewEvent()->Build()->event_time_ms(), c.ms);
  }
}

TEST(TallyrunLoggerTest, LogsBuiltEventsIntoItsStore) {
  LogStore* store = NewStore(LogSourceEnum::DESKTOP_SERVICES);
  tarno::util::SimulatedClock clock(absl::FromUnixMillis(1000));
  TallyrunLogger logger(store, &clock);
  // The source was read from the store's context when the logger was constructed.
  EXPECT_EQ(logger.log_source(), LogSourceEnum::DESKTOP_SERVICES);

  std::unique_ptr<LogEventBuilder> builder = logger.NewEvent();
  builder->SetSourceExtension("batch");
  builder->SetExperimentTokens({"tok"});
  // The clock moves to 2000 ms between making the first builder and logging it, which separates
  // the two moments.
  clock.AdvanceTime(absl::Seconds(1));
  ASSERT_TRUE(logger.Log(std::move(builder)).ok());
  // The string overload makes its own builder inside the call, so this event is stamped 2000.
  ASSERT_TRUE(logger.Log("second").ok());

  std::vector<LogEvent> events = StoredEvents(store);
  ASSERT_EQ(events.size(), 2u);
  // The time is taken when the builder is made, not when it is logged.
  EXPECT_EQ(events[0].event_time_ms(), 1000);
  EXPECT_EQ(events[0].source_extension(), "batch");
  EXPECT_THAT(events[0].experiment_ids().encrypted_blob(), ElementsAre("tok"));
  EXPECT_EQ(events[1].event_time_ms(), 2000);
  EXPECT_EQ(events[1].source_extension(), "second");
  // Each event starts from a new builder, so the first event's token does not carry over.
  EXPECT_FALSE(events[1].has_experiment_ids());
}

// Keeps what Write receives.
class RecordingStore : public LogStore {
 public:
  // Dereferences without a null check, which holds because the logger refuses a null builder
  // before it reaches any store.
  absl::Status Write(std::unique_ptr<LogEvent> event) override {
    events.push_back(*event);
    return absl::OkStatus();
  }
  absl::StatusOr<std::unique_ptr<LogEventSet>> ReadEvents() override {
    return nullptr;
  }
  // The logger's constructor asks for the context to learn the log source, so even this store has
  // to return one.
  LogContext GetLogContext() override { return LogContext(); }
  void RemoveEvents(std::unique_ptr<LogEventSet>) override {}

  std::vector<LogEvent> events;
};

// Another store receives the built message through Write; the in-memory
// store, written to in bytes, hands out the same event.
TEST(TallyrunLoggerTest, EveryStoreReceivesTheSameEvent) {
  // Both loggers share a clock that stands still, so both events get time 5 and their bytes can be
  // compared.
  tarno::util::SimulatedClock clock(absl::FromUnixMillis(5));
  auto log = [](TallyrunLogger* logger) {
    std::unique_ptr<LogEventBuilder> builder = logger->NewEvent();
    builder->SetSourceExtension("batch");
    builder->SetExperimentTokens({"tok"});
    builder->SetExperimentIds({9});
    builder->SetTestCodes({3});
    return logger->Log(std::move(builder));
  };
  RecordingStore recording;
  // This store is not an InMemoryLogStore, so the logger's cast gives null and Log goes through
  // Build and Write.
  TallyrunLogger recorded(&recording, &clock);
  ASSERT_TRUE(log(&recorded).ok());
  LogStore* store = NewStore(LogSourceEnum::DESKTOP_SERVICES);
  TallyrunLogger logger(store, &clock);
  // Here the cast succeeds and Log passes the builder's bytes to WriteSerializedEvent; no message
  // exists until StoredEvents parses them.
  ASSERT_TRUE(log(&logger).ok());

  ASSERT_EQ(recording.events.size(), 1u);
  EXPECT_EQ(recording.events[0].source_extension(), "batch");
  std::vector<LogEvent> stored = StoredEvents(store);
  ASSERT_EQ(stored.size(), 1u);
  // Comparing serializations covers every field at once, including ones the test does not name.
  EXPECT_EQ(stored[0].SerializeAsString(),
            recording.events[0].SerializeAsString());
}

TEST(TallyrunLoggerTest, NullBuilderIsRefusedAndWritesNothing) {
  LogStore* store = NewStore(LogSourceEnum::VANTAREL);
  TallyrunLogger logger(store);
  // The type is spelled out because a bare nullptr would be ambiguous between the builder and
  // string overloads of Log.
  absl::Status status = logger.Log(std::unique_ptr<LogEventBuilder>());
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  // The logger itself returns this error, before it chooses between bytes and message, so the
  // outcome does not depend on the kind of store.
  EXPECT_EQ(status.message(), "Log event is null");
  EXPECT_THAT(StoredEvents(store), IsEmpty());
}

}  // namespace
}  // namespace wireless_halvern_kest_kestlog
