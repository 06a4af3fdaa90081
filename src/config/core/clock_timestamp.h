// ClockTimestamp: a moment read from a core Clock, kept together with that
// clock so that the time since it can be measured later.
#ifndef KEST_CONFIG_CORE_CLOCK_TIMESTAMP_H_
#define KEST_CONFIG_CORE_CLOCK_TIMESTAMP_H_

#include <cstdint>

#include "absl/time/time.h"
#include "config/core/clock.h"

namespace experiments {
namespace vantarel {

struct ClockTimestamp {
  // The current time of `clock`, which is not owned and must outlive the
  // timestamp.
  static ClockTimestamp Now(Clock* clock);

  absl::Time time;
  Clock* clock = nullptr;
};

// Conversions between the core clock's time points and abseil's time.
absl::Time ToAbslTime(TimePointMicros t);
// Saturates at the ends of the 64-bit microsecond range, so a moment too far
// from the epoch never wraps around.
int64_t ToUnixMicrosSaturated(absl::Time t);

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_CLOCK_TIMESTAMP_H_
