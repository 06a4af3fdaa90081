// SimulatedClock. Sleeps wait on the clock's own mutex, which every change of
// time releases. Waits on a caller's mutex register a Waiter; a change of time
// takes each due Waiter out of the set and, holding the caller's mutex, marks
// it fired (and signals its condition variable), which wakes the wait.
#include "base/time/simulated_clock.h"

#include <utility>
#include <vector>

#include "base/log/check.h"

namespace tarno {
namespace util {

struct SimulatedClock::Waiter {
  Waiter(const Deadline& d, absl::Mutex* m, absl::CondVar* c)
      : deadline(d), mu(m), cv(c) {}

  const Deadline deadline;
  absl::Mutex* const mu;     // the caller's mutex
  absl::CondVar* const cv;   // the caller's condition variable, or null
  // Set once the deadline has been reached. After setting it the waking
  // thread no longer touches the Waiter, so the waiter may then leave.
  bool fired ABSL_GUARDED_BY(mu) = false;

  // `fired` for the waiting thread, which holds the caller's mutex under
  // another name than `mu`.
  bool IsFired() const ABSL_NO_THREAD_SAFETY_ANALYSIS {
    mu->AssertReaderHeld();
    return fired;
  }
};

namespace {

// The caller's condition or the clock's wake-up, evaluated by abseil with
// the caller's mutex held (which the analysis cannot see).
struct ConditionOrFired {
  bool operator()() const ABSL_NO_THREAD_SAFETY_ANALYSIS {
    return *fired || cond->Eval();
  }
  const absl::Condition* cond;
  const bool* fired;
};

}  // namespace

SimulatedClock::SimulatedClock(absl::Time start, SteadyTimePoint steady_start)
    : now_(start), steady_now_(steady_start) {}

absl::Time SimulatedClock::TimeNow() {
  absl::MutexLock lock(&mu_);
  return now_;
}

SteadyTimePoint SimulatedClock::SteadyNow() {
  absl::MutexLock lock(&mu_);
  return steady_now_;
}

bool SimulatedClock::Reached(const Deadline& deadline) const {
  return deadline.steady ? steady_now_ >= deadline.point
                         : now_ >= deadline.wall;
}

void SimulatedClock::Sleep(absl::Duration d) {
  if (d <= absl::ZeroDuration()) return;
  SleepUntilSteady(AddToSteadyTime(SteadyNow(), d));
}

void SimulatedClock::SleepUntil(absl::Time wakeup_time) {
  SleepUntilDeadline({false, wakeup_time, 0});
}

void SimulatedClock::SleepUntilSteady(SteadyTimePoint t) {
  SleepUntilDeadline({true, absl::Time(), t});
}

void SimulatedClock::SleepUntilDeadline(const Deadline& deadline) {
  absl::MutexLock lock(&mu_);
  if (Reached(deadline)) return;
  ++num_waiters_;
  struct DeadlineReached {
    bool operator()() const ABSL_NO_THREAD_SAFETY_ANALYSIS {
      return clock->Reached(*deadline);
    }
    const SimulatedClock* clock;
    const Deadline* deadline;
  } reached{this, &deadline};
  mu_.Await(absl::Condition(&reached));
  --num_waiters_;
}

bool SimulatedClock::AwaitWithDeadline(absl::Mutex* mu,
                                       const absl::Condition& cond,
                                       absl::Time deadline) {
  return AwaitUntil(mu, cond, {false, deadline, 0});
}

bool SimulatedClock::AwaitWithTimeout(absl::Mutex* mu,
                                      const absl::Condition& cond,
                                      absl::Duration timeout) {
  return AwaitUntil(mu, cond,
                    {true, absl::Time(), AddToSteadyTime(SteadyNow(), timeout)});
}

bool SimulatedClock::AwaitWithSteadyDeadline(absl::Mutex* mu,
                                             const absl::Condition& cond,
                                             SteadyTimePoint deadline) {
  return AwaitUntil(mu, cond, {true, absl::Time(), deadline});
}

bool SimulatedClock::WaitWithTimeout(absl::CondVar* cv, absl::Mutex* mu,
                                     absl::Duration timeout) {
  return WaitUntil(cv, mu,
                   {true, absl::Time(), AddToSteadyTime(SteadyNow(), timeout)});
}

bool SimulatedClock::WaitWithDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                      absl::Time deadline) {
  return WaitUntil(cv, mu, {false, deadline, 0});
}

bool SimulatedClock::WaitWithSteadyDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                            SteadyTimePoint deadline) {
  return WaitUntil(cv, mu, {true, absl::Time(), deadline});
}

bool SimulatedClock::AwaitUntil(absl::Mutex* mu, const absl::Condition& cond,
                                const Deadline& deadline) {
  // Loops only when the wall-clock time was set back after a wake-up.
  for (;;) {
    if (cond.Eval()) return true;
    Waiter w(deadline, mu, nullptr);
    if (!Register(&w)) return false;
    ConditionOrFired wake{&cond, &w.fired};
    mu->Await(absl::Condition(&wake));
    if (Deregister(&w)) {
      // A change of time has claimed the Waiter: let it finish with it.
      mu->Await(absl::Condition(&w.fired));
    } else {
      return true;  // the condition held when Await returned
    }
  }
}

bool SimulatedClock::WaitUntil(absl::CondVar* cv, absl::Mutex* mu,
                               const Deadline& deadline) {
  Waiter w(deadline, mu, cv);
  if (!Register(&w)) return true;
  cv->Wait(mu);
  if (Deregister(&w)) {
    while (!w.IsFired()) cv->Wait(mu);
  }
  return w.IsFired();
}

// Adds `w` to the waiters, unless its deadline has been reached already.
bool SimulatedClock::Register(Waiter* w) {
  absl::MutexLock lock(&mu_);
  if (Reached(w->deadline)) return false;
  waiters_.insert(w);
  ++num_waiters_;
  return true;
}

// Removes `w` from the waiters; true when a change of time had taken it out
// already, so that it has been or is about to be fired.
bool SimulatedClock::Deregister(Waiter* w) {
  absl::MutexLock lock(&mu_);
  --num_waiters_;
  return waiters_.erase(w) == 0;
}

std::vector<SimulatedClock::Waiter*> SimulatedClock::TakeDueWaiters() {
  std::vector<Waiter*> due;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    auto current = it++;
    if (Reached((*current)->deadline)) {
      due.push_back(*current);
      waiters_.erase(current);
    }
  }
  return due;
}

// Runs without the clock's mutex: the caller's mutex comes first in the lock
// order.
void SimulatedClock::WakeDueWaiters(std::vector<Waiter*> due) {
  for (Waiter* w : due) {
    // The waiter leaves only after this lock is released, and releasing it
    // touches the mutex alone, never `w`.
    absl::MutexLock lock(w->mu);
    w->fired = true;
    if (w->cv != nullptr) w->cv->SignalAll();
  }
}

void SimulatedClock::AdvanceTime(absl::Duration d) {
  CHECK(d >= absl::ZeroDuration());
  std::vector<Waiter*> due;
  {
    absl::MutexLock lock(&mu_);
    now_ += d;
    steady_now_ = AddToSteadyTime(steady_now_, d);
    due = TakeDueWaiters();
  }
  WakeDueWaiters(std::move(due));
}

void SimulatedClock::SetTime(absl::Time t) {
  std::vector<Waiter*> due;
  {
    absl::MutexLock lock(&mu_);
    now_ = t;
    due = TakeDueWaiters();
  }
  WakeDueWaiters(std::move(due));
}

void SimulatedClock::WaitForWaiters(int n) {
  struct Enough {
    bool operator()() const ABSL_NO_THREAD_SAFETY_ANALYSIS {
      return clock->num_waiters_ >= n;
    }
    const SimulatedClock* clock;
    int n;
  } enough{this, n};
  absl::MutexLock lock(&mu_, absl::Condition(&enough));
}

int SimulatedClock::NumWaiters() {
  absl::MutexLock lock(&mu_);
  return num_waiters_;
}

}  // namespace util
}  // namespace tarno
