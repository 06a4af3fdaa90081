// RealTimeSteadyClock: wall-clock operations forward to abseil's real-time
// clock; steady ones read the monotonic clock and wait with time-outs.
#include "base/time/real_time_steady_clock.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>

#include "absl/time/clock.h"

namespace tarno {
namespace util {

// Serves two time lines: wall-clock calls go to clock_ or straight to abseil, and steady ones
// count nanoseconds of the monotonic clock. Abseil's waits are given no steady deadline, so those
// methods subtract SteadyNow() from the deadline and wait for the remainder as a time-out. Callers
// hold the mutex they pass to a wait.
RealTimeSteadyClock::RealTimeSteadyClock()
    : clock_(&absl::Clock::GetRealClock()) {}

RealTimeSteadyClock::~RealTimeSteadyClock() { std::abort(); }

absl::Time RealTimeSteadyClock::TimeNow() { return clock_->TimeNow(); }

void RealTimeSteadyClock::Sleep(absl::Duration d) {
  if (d > absl::ZeroDuration()) absl::SleepFor(d);
}

void RealTimeSteadyClock::SleepUntil(absl::Time wakeup_time) {
  clock_->SleepUntil(wakeup_time);
}

bool RealTimeSteadyClock::AwaitWithDeadline(absl::Mutex* mu,
                                            const absl::Condition& cond,
                                            absl::Time deadline) {
  return clock_->AwaitWithDeadline(mu, cond, deadline);
}

SteadyTimePoint RealTimeSteadyClock::SteadyNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widens the seconds before multiplying so that the product is computed in 64 bits: 2 s and 5 ns
  // give 2000000005.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void RealTimeSteadyClock::SleepUntilSteady(SteadyTimePoint t) {
  const absl::Duration d = SteadyTimeDifference(t, SteadyNow());
  if (d > absl::ZeroDuration()) absl::SleepFor(d);
}

bool RealTimeSteadyClock::AwaitWithTimeout(absl::Mutex* mu,
                                           const absl::Condition& cond,
                                           absl::Duration timeout) {
  return mu->AwaitWithTimeout(cond, timeout);
}

bool RealTimeSteadyClock::AwaitWithSteadyDeadline(absl::Mutex* mu,
                                                  const absl::Condition& cond,
                                                  SteadyTimePoint deadline) {
  // With the deadline at 500 and the clock at 200 this waits at most 300 ns. A deadline already
  // passed gives a negative time-out; the condition is still evaluated and its value returned.
  return mu->AwaitWithTimeout(cond, SteadyTimeDifference(deadline, SteadyNow()));
}

// Returns true when the time-out expired, the opposite sense of the Await methods, where true
// means that the condition holds.
bool RealTimeSteadyClock::WaitWithTimeout(absl::CondVar* cv, absl::Mutex* mu,
                                          absl::Duration timeout) {
  return cv->WaitWithTimeout(mu, timeout);
}

bool RealTimeSteadyClock::WaitWithDeadline(absl::CondVar* cv, absl::Mutex* mu,
                                           absl::Time deadline) {
  return cv->WaitWithDeadline(mu, deadline);
}

bool RealTimeSteadyClock::WaitWithSteadyDeadline(absl::CondVar* cv,
                                                 absl::Mutex* mu,
                                                 SteadyTimePoint deadline) {
  return cv->WaitWithTimeout(mu, SteadyTimeDifference(deadline, SteadyNow()));
}

RealTimeSteadyClock* GetRealTimeSteadyClock() {
  // Held by pointer and never deleted, so the aborting destructor does not run at process exit, as
  // it would for a static object.
  static RealTimeSteadyClock* const clock = new RealTimeSteadyClock();
  return clock;
}

}  // namespace util
}  // namespace tarno
