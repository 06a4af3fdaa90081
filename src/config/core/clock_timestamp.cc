// ClockTimestamp and the time-point conversions of the configuration core.
#include "config/core/clock_timestamp.h"

#include <limits>

namespace experiments {
namespace vantarel {

// Reads the core clock once and converts its microseconds to abseil time, keeping the clock
// pointer for measuring elapsed time later.
ClockTimestamp ClockTimestamp::Now(Clock* clock) {
  return ClockTimestamp{ToAbslTime(clock->Now()), clock};
}

absl::Time ToAbslTime(TimePointMicros t) {
  return absl::FromUnixMicros(t.time_since_epoch().count());
}

int64_t ToUnixMicrosSaturated(absl::Time t) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Comparing before converting also covers infinite times: absl::InfiniteFuture() gives kMax,
  // absl::InfinitePast() gives kMin.
  if (t >= absl::FromUnixMicros(kMax)) return kMax;
  if (t <= absl::FromUnixMicros(kMin)) return kMin;
  return absl::ToUnixMicros(t);
}

}  // namespace vantarel
}  // namespace experiments
