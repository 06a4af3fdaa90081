// CapturingEventLogger: a core EventLogger for tests that keeps every event.
#ifndef KEST_CONFIG_CORE_TESTING_CAPTURING_EVENT_LOGGER_H_
#define KEST_CONFIG_CORE_TESTING_CAPTURING_EVENT_LOGGER_H_

#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "config/core/event_logger.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Thread-safe.
class CapturingEventLogger : public EventLogger {
 public:
  void LogEvent(
      std::unique_ptr<wireless_halvern_kest_kestlog::LogEvent> event) override {
    absl::MutexLock lock(&mu_);
    events_.push_back(std::move(*event));
  }

  // Copies of the events, in arrival order.
  std::vector<wireless_halvern_kest_kestlog::LogEvent> events() {
    absl::MutexLock lock(&mu_);
    return events_;
  }
  void Clear() {
    absl::MutexLock lock(&mu_);
    events_.clear();
  }

 private:
  absl::Mutex mu_;
  std::vector<wireless_halvern_kest_kestlog::LogEvent> events_
      ABSL_GUARDED_BY(mu_);
};

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TESTING_CAPTURING_EVENT_LOGGER_H_
