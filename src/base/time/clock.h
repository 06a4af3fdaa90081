// absl::Clock: the wall-clock interface that components wait and read time
// through, so that tests can substitute their own. Debian's abseil lacks it.
#ifndef KEST_BASE_TIME_CLOCK_H_
#define KEST_BASE_TIME_CLOCK_H_

#include "absl/base/config.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

class Clock {
 public:
  // The process-wide real-time clock: made on first use, never destroyed.
  static Clock& GetRealClock();

  virtual ~Clock();

  // The current wall-clock time.
  virtual absl::Time TimeNow() = 0;

  // Returns after `d` has passed; at once when `d` is not positive.
  virtual void Sleep(absl::Duration d) = 0;

  // Returns once the clock has reached `wakeup_time`.
  virtual void SleepUntil(absl::Time wakeup_time) = 0;

  // Called with `mu` held. Evaluates `cond`, then waits with `mu` released
  // until `cond` holds or `deadline` has passed, and returns with `mu` held
  // again: true when `cond` holds.
  virtual bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                                 absl::Time deadline) = 0;
};

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_TIME_CLOCK_H_
