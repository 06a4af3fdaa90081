// Turning a builder's fields into a LogEvent.
#include "eventlog/log_event_builder.h"

#include <utility>

#include "eventlog/proto/device_experiment_ids.pb.h"
#include "eventlog/proto/experiment_ids.pb.h"

namespace wireless_halvern_kest_kestlog {

std::unique_ptr<LogEvent> LogEventBuilder::Build() const& {
  auto event = std::make_unique<LogEvent>();
  // Present even when empty.
  event->set_source_extension(source_extension_);
  for (const std::string& token : experiment_tokens_) {
    event->mutable_experiment_ids()->add_encrypted_blob(token);
  }
  BuildRest(event.get());
  return event;
}

std::unique_ptr<LogEvent> LogEventBuilder::Build() && {
  auto event = std::make_unique<LogEvent>();
  event->set_source_extension(std::move(source_extension_));
  for (std::string& token : experiment_tokens_) {
    event->mutable_experiment_ids()->add_encrypted_blob(std::move(token));
  }
  BuildRest(event.get());
  return event;
}

void LogEventBuilder::BuildRest(LogEvent* event) const {
  event->set_event_time_ms(event_time_ms_);
  if (uptime_ms_ > 0) event->set_event_uptime_ms(uptime_ms_);
  if (boot_count_ > 0) event->set_boot_count(boot_count_);
  if (!experiment_ids_.empty()) {
    experiments::skewbeam::DeviceExperimentIds ids;
    for (int64_t id : experiment_ids_) {
      ids.add_always(static_cast<int32_t>(static_cast<uint32_t>(id)));
    }
    event->mutable_experiment_ids()->set_clear_blob(ids.SerializeAsString());
  }
  if (!cookie_override_.empty()) {
    event->set_mirrowax_cookie_override(cookie_override_);
  }
  if (!component_id_.empty()) event->set_component_id(component_id_);
  if (event_code_ != 0) event->set_event_code(event_code_);
  if (event_flow_id_ != 0) event->set_event_flow_id(event_flow_id_);
  if (user_initiated_) event->set_is_user_initiated(true);
  for (int64_t code : test_codes_) {
    event->add_test_code(static_cast<int32_t>(static_cast<uint32_t>(code)));
  }
}

}  // namespace wireless_halvern_kest_kestlog
