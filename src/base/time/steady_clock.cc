// Arithmetic on steady time points.
#include "base/time/steady_clock.h"

#include <cstdint>
#include <limits>

namespace tarno {
namespace util {

SteadyTimePoint AddToSteadyTime(SteadyTimePoint t, absl::Duration d) {
  constexpr SteadyTimePoint kMax = std::numeric_limits<SteadyTimePoint>::max();
  constexpr SteadyTimePoint kMin = std::numeric_limits<SteadyTimePoint>::min();
  if (d == absl::InfiniteDuration()) return kMax;
  if (d == -absl::InfiniteDuration()) return kMin;
  // Whole nanoseconds of d (rounded toward zero) need up to 95 bits; the sum
  // is exact and then clamped to the time line.
  absl::Duration remainder;
  const int64_t seconds = absl::IDivDuration(d, absl::Seconds(1), &remainder);
  const __int128 sum = static_cast<__int128>(t) +
                       static_cast<__int128>(seconds) * 1000000000 +
                       absl::ToInt64Nanoseconds(remainder);
  if (sum > kMax) return kMax;
  if (sum < kMin) return kMin;
  return static_cast<SteadyTimePoint>(sum);
}

absl::Duration SteadyTimeDifference(SteadyTimePoint a, SteadyTimePoint b) {
  // The difference of two int64 values needs 65 bits; split it into whole
  // seconds (rounded down) and a non-negative remainder of nanoseconds.
  constexpr __int128 kNanosPerSecond = 1000000000;
  const __int128 diff = static_cast<__int128>(a) - b;
  __int128 seconds = diff / kNanosPerSecond;
  __int128 nanos = diff % kNanosPerSecond;
  if (nanos < 0) {
    --seconds;
    nanos += kNanosPerSecond;
  }
  return absl::Seconds(static_cast<int64_t>(seconds)) +
         absl::Nanoseconds(static_cast<int64_t>(nanos));
}

}  // namespace util
}  // namespace tarno
