// LogVantarelEvent: hands a finished configuration-core telemetry event to the
// event logger, wrapped in a log event of the logging schema.
#ifndef KEST_CONFIG_CORE_TELEMETRY_LOG_VANTAREL_EVENT_H_
#define KEST_CONFIG_CORE_TELEMETRY_LOG_VANTAREL_EVENT_H_

#include "config/core/event_logger.h"
#include "config/core/proto/vantarel_log.pb.h"

namespace experiments {
namespace vantarel {

// Passes `event_logger` a new LogEvent holding exactly two fields: the
// serialized `event` as its source extension and `type` as its event code.
// Times, experiment ids and the cookie are the event logger's to add. Whether
// the event logger keeps the event is not reported back.
void LogVantarelEvent(
    EventLogger& event_logger,
    const ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent& event,
    ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent::
        VantarelEventType type);

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TELEMETRY_LOG_VANTAREL_EVENT_H_
