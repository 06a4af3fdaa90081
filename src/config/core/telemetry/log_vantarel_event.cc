// Wrapping a configuration-core telemetry event into a log event.
#include "config/core/telemetry/log_vantarel_event.h"

#include <memory>
#include <utility>

#include "eventlog/proto/clientanalytics.pb.h"

namespace experiments {
namespace vantarel {

void LogVantarelEvent(
    EventLogger& event_logger,
    const ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent& event,
    ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent::
        VantarelEventType type) {
  auto log_event = std::make_unique<::wireless_halvern_kest_kestlog::LogEvent>();
  // Serializing an in-memory message without required fields cannot fail.
  event.SerializeToString(log_event->mutable_source_extension());
  log_event->set_event_code(type);
  event_logger.LogEvent(std::move(log_event));
}

}  // namespace vantarel
}  // namespace experiments
