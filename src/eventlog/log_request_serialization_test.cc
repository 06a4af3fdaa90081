// The spliced serialization of a log request and its events gives exactly
// the bytes of the generated serializer.
#include "eventlog/log_request_serialization.h"

#include <functional>
#include <string>
#include <vector>

#include "eventlog/log_event_builder.h"
#include "gtest/gtest.h"

namespace wireless_halvern_kest_kestlog {
namespace {

std::vector<LogEvent> Events(int count) {
  std::vector<LogEvent> events;
  for (int i = 0; i < count; ++i) {
    LogEventBuilder builder(i - 1);
    builder.SetSourceExtension(std::string(i * 70, 'x'));
    builder.SetExperimentTokens({"tok"});
    builder.SetExperimentIds({i});
    events.push_back(*builder.Build());
  }
  return events;
}

TEST(SerializeLogRequestTest, MatchesGeneratedSerialization) {
  struct Case {
    const char* what;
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
    LogRequest copied = request;
    for (const LogEvent& event : events) *copied.add_log_event() = event;
    EXPECT_EQ(SerializeLogRequest(request, events), copied.SerializeAsString())
        << c.what;
  }
}

}  // namespace
}  // namespace wireless_halvern_kest_kestlog
