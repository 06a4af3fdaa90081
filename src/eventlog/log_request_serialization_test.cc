// The spliced serialization of a log request and its events gives exactly
// the bytes of the generated serializer.
#include "eventlog/log_request_serialization.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eventlog/log_event_builder.h"
#include "eventlog/store/in_memory_log_event_set.h"
#include "eventlog/store/in_memory_log_store.h"
#include "gtest/gtest.h"

namespace wireless_halvern_kest_kestlog {
namespace {

// The events differ so that values and lengths take different widths on the wire: for i = 0 the
// time is -1 and the payload is empty, for i = 1 the payload's 70 bytes fit a one-byte length, and
// from i = 2 on its 140 or more bytes need a two-byte length.
std::vector<LogEvent> Events(int count) {
  std::vector<LogEvent> events;
  for (int i = 0; i < count; ++i) {
    LogEventBuilder builder(i - 1);
    builder.SetSourceExtension(std::string(i * 70, 'x'));
    builder.SetExperimentTokens({"tok"});
    builder.SetExperimentIds({i});
    // The builder is an lvalue here, so the Build that leaves it intact runs; the event is copied
    // before the temporary pointer frees it.
    events.push_back(*builder.Build());
  }
  return events;
}

TEST(SerializeLogRequestTest, MatchesGeneratedSerialization) {
  struct Case {
    const char* what;
    // Sets the fields around the events. It must add no log_event, because the splicing expects a
    // request without events.
    std::function<void(LogRequest*)> fill;
    int events;
  };
  const Case cases[] = {
      {"nothing at all", [](LogRequest*) {}, 0},
      {"events only", [](LogRequest*) {}, 3},
      {"what the uploader sets",
       [](LogRequest* r) {
         r->set_request_time_ms(1798000000000);
         r->set_log_source(LogSourceEnum::VANTAREL);
         r->set_mirrowax_cookie("");
         r->mutable_client_info()->set_client_type(
             ClientInfo::PORTABLE_VANTAREL_LIBRARY);
         r->add_serialized_log_events("ab");
       },
       4},
      {"fields on both sides and large events",
       [](LogRequest* r) {
         r->mutable_client_info();
         r->set_qos_tier(QosTierConfiguration::NEVER);
         r->set_app_tamblin_id(7);
         r->mutable_compliance_data();
         r->set_log_event_dropped_count(-1);
       },
       5},
  };
  for (const Case& c : cases) {
    LogRequest request;
    c.fill(&request);
    const std::vector<LogEvent> events = Events(c.events);
    // The expected bytes come from a copy that receives the events in the ordinary way. `request`
    // stays free of events and is passed by value, so the splicing takes apart its own copy.
    LogRequest copied = request;
    for (const LogEvent& event : events) *copied.add_log_event() = event;
    EXPECT_EQ(SerializeLogRequest(request, events), copied.SerializeAsString())
        << c.what;
  }
}

// A batch of the in-memory store is written from its bytes, any other set
// from its messages; both give the generated serialization.
TEST(SerializeLogRequestTest, SetsGiveTheBytesOfTheirEvents) {
  LogStoreConfig config;
  config.log_context.set_account_name("serialization-test");
  LogStore* store = *InMemoryLogStore::Create(config);
  for (LogEvent& event : Events(4)) {
    ASSERT_TRUE(store->Write(std::make_unique<LogEvent>(event)).ok());
  }
  LogRequest request;
  request.set_request_time_ms(5);
  request.set_mirrowax_cookie("");
  request.mutable_client_info();

  std::unique_ptr<LogEventSet> stored = *store->ReadEvents();
  const std::string from_bytes = SerializeLogRequest(request, *stored);
  LogRequest copied = request;
  // The expected events are read back from the same batch, so the comparison also covers the order
  // in which the set gives them.
  for (const LogEvent& event : stored->GetLogEvents()) {
    *copied.add_log_event() = event;
  }
  EXPECT_EQ(from_bytes, copied.SerializeAsString());
  InMemoryLogEventSet messages(stored->GetLogEvents(), {0, 1, 2, 3});
  EXPECT_EQ(SerializeLogRequest(request, messages), from_bytes);
  // The set is handed over to the store, so this has to follow the last use of `stored`.
  store->RemoveEvents(std::move(stored));
}

}  // namespace
}  // namespace wireless_halvern_kest_kestlog
