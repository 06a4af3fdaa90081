// The core's wall clock read from abseil's clock.
#include "config/client/device/util_clock.h"

#include <chrono>

#include "absl/time/time.h"

namespace experiments {
namespace vantarel {

UtilClock::UtilClock() : UtilClock(&absl::Clock::GetRealClock()) {}

UtilClock::UtilClock(absl::Clock* clock) : clock_(clock) {}

TimePointMicros UtilClock::Now() {
  // ToUnixMicros rounds toward the infinite past, so a time before the
  // epoch never rounds up to a later microsecond.
  return TimePointMicros(
      std::chrono::microseconds(absl::ToUnixMicros(clock_->TimeNow())));
}

}  // namespace vantarel
}  // namespace experiments
