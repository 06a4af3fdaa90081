// tarno::util::RealTimeSteadyClock: the SteadyClock of the real system
// clocks, of which the process has one instance that is never destroyed.
#ifndef KEST_BASE_TIME_REAL_TIME_STEADY_CLOCK_H_
#define KEST_BASE_TIME_REAL_TIME_STEADY_CLOCK_H_

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/time/clock.h"
#include "base/time/steady_clock.h"

namespace tarno {
namespace util {

class RealTimeSteadyClock final : public SteadyClock {
 public:
  RealTimeSteadyClock();
  // Aborts the process: the instance must live to the end of the process.
  ~RealTimeSteadyClock() override;

  absl::Time TimeNow() override;
  void Sleep(absl::Duration d) override;
  void SleepUntil(absl::Time wakeup_time) override;
  bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                         absl::Time deadline) override;

  // The system's monotonic clock.
  SteadyTimePoint SteadyNow() override;
  void SleepUntilSteady(SteadyTimePoint t) override;
  bool AwaitWithTimeout(absl::Mutex* mu, const absl::Condition& cond,
                        absl::Duration timeout) override;
  bool AwaitWithSteadyDeadline(absl::Mutex* mu, const absl::Condition& cond,
                               SteadyTimePoint deadline) override;
  bool WaitWithTimeout(absl::CondVar* cv, absl::Mutex* mu,
                       absl::Duration timeout) override;
  bool WaitWithDeadline(absl::CondVar* cv, absl::Mutex* mu,
                        absl::Time deadline) override;
  bool WaitWithSteadyDeadline(absl::CondVar* cv, absl::Mutex* mu,
                              SteadyTimePoint deadline) override;

 private:
  absl::Clock* const clock_;  // abseil's process-wide real-time clock
};

// The process-wide instance: made on first use, never destroyed.
RealTimeSteadyClock* GetRealTimeSteadyClock();

}  // namespace util
}  // namespace tarno

#endif  // KEST_BASE_TIME_REAL_TIME_STEADY_CLOCK_H_
