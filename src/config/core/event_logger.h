// EventLogger: the sink of the configuration core's telemetry events.
#ifndef KEST_CONFIG_CORE_EVENT_LOGGER_H_
#define KEST_CONFIG_CORE_EVENT_LOGGER_H_

#include <memory>

#include "eventlog/proto/clientanalytics.pb.h"

namespace experiments {
namespace vantarel {

class EventLogger {
 public:
  virtual ~EventLogger() = default;

  // Takes one event of the logging schema. Returns without waiting for any
  // upload, reports nothing back, and never calls back into the core (it
  // may be called while the core holds its mutex).
  virtual void LogEvent(
      std::unique_ptr<wireless_halvern_kest_kestlog::LogEvent> event) = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_EVENT_LOGGER_H_
