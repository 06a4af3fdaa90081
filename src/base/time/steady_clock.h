// tarno::util::SteadyClock: absl::Clock extended by a monotonic time line of
// nanosecond time points, for measuring durations and steady deadlines.
#ifndef KEST_BASE_TIME_STEADY_CLOCK_H_
#define KEST_BASE_TIME_STEADY_CLOCK_H_

#include <cstdint>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/time/clock.h"

namespace tarno {
namespace util {

// Nanoseconds on a monotonic counter of arbitrary origin: only differences
// of two points mean anything.
using SteadyTimePoint = int64_t;

class SteadyClock : public absl::Clock {
 public:
  // The current steady time point; never goes back.
  virtual SteadyTimePoint SteadyNow() = 0;

  // Returns once the steady time has reached `t`; at once for a past `t`.
  virtual void SleepUntilSteady(SteadyTimePoint t) = 0;

  // Like AwaitWithDeadline, with the deadline `timeout` from now.
  virtual bool AwaitWithTimeout(absl::Mutex* mu, const absl::Condition& cond,
                                absl::Duration timeout) = 0;

  // Like AwaitWithDeadline, with a steady deadline.
  virtual bool AwaitWithSteadyDeadline(absl::Mutex* mu,
                                       const absl::Condition& cond,
                                       SteadyTimePoint deadline) = 0;

  // Waits on `cv` with `mu` (held, released while waiting, held again on
  // return) until signalled or the time-out or deadline passes. Returns true
  // when the wait timed out. A past deadline does not block.
  virtual bool WaitWithTimeout(absl::CondVar* cv, absl::Mutex* mu,
                               absl::Duration timeout) = 0;
  virtual bool WaitWithDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                absl::Time deadline) = 0;
  virtual bool WaitWithSteadyDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                      SteadyTimePoint deadline) = 0;
};

// `t` plus `d` in whole nanoseconds, saturating at the limits of the time
// line; an infinite `d` gives the largest or smallest time point.
SteadyTimePoint AddToSteadyTime(SteadyTimePoint t, absl::Duration d);

// The duration `a` minus `b`, exact for any two time points.
absl::Duration SteadyTimeDifference(SteadyTimePoint a, SteadyTimePoint b);

}  // namespace util
}  // namespace tarno

#endif  // KEST_BASE_TIME_STEADY_CLOCK_H_
