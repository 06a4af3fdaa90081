// UtilClock: the configuration core's wall clock over abseil's real-time
// clock, in whole microseconds since the Unix epoch.
#ifndef KEST_CONFIG_CLIENT_DEVICE_UTIL_CLOCK_H_
#define KEST_CONFIG_CLIENT_DEVICE_UTIL_CLOCK_H_

#include "base/time/clock.h"
#include "config/core/clock.h"

namespace experiments {
namespace vantarel {

// Only reads its clock, so any thread may call it.
class UtilClock : public Clock {
 public:
  // Reads the process-wide real-time clock.
  UtilClock();
  // Reads `clock` (not owned, must outlive this object): tests pass a
  // simulated clock.
  explicit UtilClock(absl::Clock* clock);

  // The clock's time truncated toward the past to whole microseconds.
  TimePointMicros Now() override;

 private:
  absl::Clock* const clock_;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CLIENT_DEVICE_UTIL_CLOCK_H_
