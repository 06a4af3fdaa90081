// tarno::util::SimulatedClock: a SteadyClock for tests whose time moves only
// when the test says so, so that timed code runs without real waiting.
#ifndef KEST_BASE_TIME_SIMULATED_CLOCK_H_
#define KEST_BASE_TIME_SIMULATED_CLOCK_H_

#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/time/steady_clock.h"

namespace tarno {
namespace util {

// Every Sleep*, Await* and Wait* blocks until the simulated time reaches its
// deadline (or the condition holds, or the condition variable is signalled);
// each change of time wakes the waiters so that they check again.
//
// Lock order: a caller's mutex before the clock's own. The time must not be
// changed while holding a mutex that a waiter of this clock waits with. The
// clock must outlive every wait in it.
class SimulatedClock : public SteadyClock {
 public:
  explicit SimulatedClock(absl::Time start = absl::UnixEpoch(),
                          SteadyTimePoint steady_start = 0);

  absl::Time TimeNow() override;
  void Sleep(absl::Duration d) override;
  void SleepUntil(absl::Time wakeup_time) override;
  bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                         absl::Time deadline) override;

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

  // Moves wall-clock and steady time forward by `d` (not negative).
  void AdvanceTime(absl::Duration d);
  // Sets the wall-clock time, forward or back; steady time stays.
  void SetTime(absl::Time t);

  // Blocks until at least `n` threads wait in this clock: a test calls it
  // before changing the time that those threads wait for.
  void WaitForWaiters(int n);
  // The number of threads waiting in this clock now.
  int NumWaiters();

 private:
  // A deadline on the wall-clock or the steady time line.
  struct Deadline {
    bool steady;
    absl::Time wall;
    SteadyTimePoint point;
  };
  struct Waiter;

  bool Reached(const Deadline& deadline) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void SleepUntilDeadline(const Deadline& deadline);
  bool AwaitUntil(absl::Mutex* mu, const absl::Condition& cond,
                  const Deadline& deadline);
  bool WaitUntil(absl::CondVar* cv, absl::Mutex* mu, const Deadline& deadline);
  bool Register(Waiter* w);
  bool Deregister(Waiter* w);
  std::vector<Waiter*> TakeDueWaiters() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void WakeDueWaiters(std::vector<Waiter*> due);

  absl::Mutex mu_;
  absl::Time now_ ABSL_GUARDED_BY(mu_);
  SteadyTimePoint steady_now_ ABSL_GUARDED_BY(mu_);
  // Threads sleeping on mu_ or registered in waiters_.
  int num_waiters_ ABSL_GUARDED_BY(mu_) = 0;
  // Waits on a caller's mutex whose deadline has not been reached yet.
  absl::flat_hash_set<Waiter*> waiters_ ABSL_GUARDED_BY(mu_);
};

}  // namespace util
}  // namespace tarno

#endif  // KEST_BASE_TIME_SIMULATED_CLOCK_H_
