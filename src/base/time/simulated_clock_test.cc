// Tests of the simulated clock: every blocking operation returns exactly when
// the simulated time reaches its deadline, or earlier when woken; no test
// sleeps in real time.
#include "base/time/simulated_clock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace tarno {
namespace util {
namespace {

// Checks the simulated clock first on one thread, for time arithmetic and deadlines already
// reached, then with real threads that block on it. The threaded tests share an order: start the
// waiters, call WaitForWaiters until they are registered, then move the time or change the
// condition, and join. If the time moved first, a relative wait would count from the later time
// and the join could hang. Wall-clock and steady time are separate lines: AdvanceTime moves both,
// SetTime only the wall clock.
const absl::Time kStart = absl::FromUnixSeconds(1700000000);
// Unrelated to kStart, so a mix-up of the two time lines gives wrong values.
constexpr SteadyTimePoint kSteadyStart = 5000;

TEST(SimulatedClockTest, TimeMovesOnlyWhenTold) {
  SimulatedClock clock(kStart, kSteadyStart);
  EXPECT_EQ(clock.TimeNow(), kStart);
  EXPECT_EQ(clock.SteadyNow(), kSteadyStart);

  clock.AdvanceTime(absl::Seconds(2));
  EXPECT_EQ(clock.TimeNow(), kStart + absl::Seconds(2));
  // Steady points count nanoseconds: 5000 plus two seconds is 2000005000.
  EXPECT_EQ(clock.SteadyNow(), kSteadyStart + 2000000000);

  // Setting the wall-clock time, even back, leaves the steady time alone.
  clock.SetTime(kStart - absl::Hours(1));
  // A jump back of one hour and two seconds, as the clock had reached kStart + 2 s.
  EXPECT_EQ(clock.TimeNow(), kStart - absl::Hours(1));
  EXPECT_EQ(clock.SteadyNow(), kSteadyStart + 2000000000);
}

TEST(SimulatedClockTest, ReachedDeadlinesReturnAtOnce) {
  SimulatedClock clock(kStart, kSteadyStart);
  // Nothing advances this clock, so a call that blocked here would hang the test.
  clock.Sleep(absl::ZeroDuration());
  clock.Sleep(-absl::Seconds(1));
  clock.SleepUntil(kStart);
  clock.SleepUntilSteady(kSteadyStart - 1);

  absl::Mutex mu;
  absl::CondVar cv;
  bool flag = false;
  absl::MutexLock lock(&mu);
  // A deadline equal to the current time counts as reached. The Wait calls return true for a
  // time-out.
  EXPECT_TRUE(clock.WaitWithSteadyDeadline(&cv, &mu, kSteadyStart));
  EXPECT_TRUE(clock.WaitWithTimeout(&cv, &mu, absl::ZeroDuration()));
  EXPECT_TRUE(clock.WaitWithDeadline(&cv, &mu, kStart - absl::Seconds(1)));
  // The Await calls return whether the condition holds, so a time-out gives false here, the
  // reverse of the Wait calls above.
  EXPECT_FALSE(clock.AwaitWithDeadline(&mu, absl::Condition(&flag), kStart));
  EXPECT_FALSE(
      clock.AwaitWithTimeout(&mu, absl::Condition(&flag), -absl::Seconds(1)));
  flag = true;
  // The deadline 0 lies before the start at 5000, yet the result is true: a condition that holds
  // wins over an expired deadline.
  EXPECT_TRUE(clock.AwaitWithSteadyDeadline(&mu, absl::Condition(&flag), 0));
  EXPECT_EQ(clock.NumWaiters(), 0);
}

// One blocking operation with a deadline ten seconds after the start and its
// result once the deadline has passed.
struct WaitCase {
  // Becomes the test name suffix, so it must be unique and use only characters GoogleTest allows
  // there.
  std::string name;
  // Runs on the waiter thread and takes the mutex itself when the operation needs it.
  std::function<bool(SimulatedClock&, absl::Mutex&, absl::CondVar&)> wait;
  // False for the Await cases, whose condition does not hold, and true for the Wait cases, which
  // report a time-out. Sleeps have no result, so their lambdas return a fixed true.
  bool result_at_deadline;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class SimulatedClockWaitTest : public testing::TestWithParam<WaitCase> {};

TEST_P(SimulatedClockWaitTest, ReturnsWhenTheDeadlineIsReached) {
  SimulatedClock clock(kStart, kSteadyStart);
  absl::Mutex mu;
  absl::CondVar cv;
  // Atomic because the main thread reads it while the waiter may still run; `result` can be a
  // plain bool because it is read only after the join.
  std::atomic<bool> done{false};
  // Starts as the opposite of the expected value, so the final check passes only if the wait's own
  // result was stored.
  bool result = !GetParam().result_at_deadline;
  std::thread waiter([&] {
    result = GetParam().wait(clock, mu, cv);
    done = true;
  });

  // Must come before the first advance: a Sleep of ten seconds that began after it would end at
  // about 20 s, which the two advances never reach.
  clock.WaitForWaiters(1);
  clock.AdvanceTime(absl::Seconds(10) - absl::Nanoseconds(1));
  // Still one waiter: its deadline is a nanosecond away.
  EXPECT_EQ(clock.NumWaiters(), 1);
  EXPECT_FALSE(done);

  // Now the steady time is exactly 5000 + 10000000000, equal to the deadline, which must be enough
  // to end the wait.
  clock.AdvanceTime(absl::Nanoseconds(1));
  waiter.join();
  EXPECT_EQ(result, GetParam().result_at_deadline);
  EXPECT_EQ(clock.NumWaiters(), 0);
}

const absl::Duration kTen = absl::Seconds(10);
// The steady point 10000005000, which AdvanceTime reaches together with kStart + kTen.
const SteadyTimePoint kSteadyTen = kSteadyStart + 10000000000;

// Condition-variable waits may wake spuriously: loop as callers do.
bool WaitUntilTimedOut(const std::function<bool()>& wait) {
  // False means a wake-up before the deadline, so the wait is entered again; only a reported
  // time-out ends the loop.
  while (!wait()) {
  }
  return true;
}

// Makes one test for each case, named after it by the lambda at the end, such as
// AllWaits/SimulatedClockWaitTest.ReturnsWhenTheDeadlineIsReached/Sleep.
INSTANTIATE_TEST_SUITE_P(
    AllWaits, SimulatedClockWaitTest,
    testing::Values(
        WaitCase{"Sleep",
                 [](SimulatedClock& c, absl::Mutex&, absl::CondVar&) {
                   c.Sleep(kTen);
                   return true;
                 },
                 true},
        WaitCase{"SleepUntil",
                 [](SimulatedClock& c, absl::Mutex&, absl::CondVar&) {
                   c.SleepUntil(kStart + kTen);
                   return true;
                 },
                 true},
        WaitCase{"SleepUntilSteady",
                 [](SimulatedClock& c, absl::Mutex&, absl::CondVar&) {
                   c.SleepUntilSteady(kSteadyTen);
                   return true;
                 },
                 true},
        WaitCase{"AwaitWithDeadline",
                 [](SimulatedClock& c, absl::Mutex& mu, absl::CondVar&) {
                   // absl::Condition keeps a pointer to the bool, which must therefore outlive the
                   // wait. Nothing sets it, so only the deadline can end the wait.
                   static const bool kNever = false;
                   absl::MutexLock lock(&mu);
                   return c.AwaitWithDeadline(&mu, absl::Condition(&kNever),
                                              kStart + kTen);
                 },
                 false},
        WaitCase{"AwaitWithTimeout",
                 [](SimulatedClock& c, absl::Mutex& mu, absl::CondVar&) {
                   static const bool kNever = false;
                   absl::MutexLock lock(&mu);
                   return c.AwaitWithTimeout(&mu, absl::Condition(&kNever),
                                             kTen);
                 },
                 false},
        WaitCase{"AwaitWithSteadyDeadline",
                 [](SimulatedClock& c, absl::Mutex& mu, absl::CondVar&) {
                   static const bool kNever = false;
                   absl::MutexLock lock(&mu);
                   return c.AwaitWithSteadyDeadline(
                       &mu, absl::Condition(&kNever), kSteadyTen);
                 },
                 false},
        WaitCase{"WaitWithTimeout",
                 [](SimulatedClock& c, absl::Mutex& mu, absl::CondVar& cv) {
                   absl::MutexLock lock(&mu);
                   const SteadyTimePoint deadline = kSteadyTen;
                   // The time-out is worked out again on each pass from the fixed deadline. After
                   // a spurious wake-up at 9.999999999 s it is one nanosecond; passing kTen again
                   // would ask for ten more seconds and hang the test.
                   return WaitUntilTimedOut([&] {
                     return c.WaitWithTimeout(
                         &cv, &mu, SteadyTimeDifference(deadline, c.SteadyNow()));
                   });
                 },
                 true},
        WaitCase{"WaitWithDeadline",
                 [](SimulatedClock& c, absl::Mutex& mu, absl::CondVar& cv) {
                   absl::MutexLock lock(&mu);
                   return WaitUntilTimedOut([&] {
                     // An absolute deadline can be passed unchanged on each pass.
                     return c.WaitWithDeadline(&cv, &mu, kStart + kTen);
                   });
                 },
                 true},
        WaitCase{"WaitWithSteadyDeadline",
                 [](SimulatedClock& c, absl::Mutex& mu, absl::CondVar& cv) {
                   absl::MutexLock lock(&mu);
                   return WaitUntilTimedOut([&] {
                     return c.WaitWithSteadyDeadline(&cv, &mu, kSteadyTen);
                   });
                 },
                 true}),
    [](const testing::TestParamInfo<WaitCase>& info) {
      return info.param.name;
    });

TEST(SimulatedClockTest, AdvanceWakesEveryDueWaiterAndOnlyThose) {
  SimulatedClock clock(kStart, kSteadyStart);
  std::atomic<int> woken{0};
  std::vector<std::thread> sleepers;
  for (int s = 1; s <= 3; ++s) {
    // `s` is captured by value because the loop changes it while the thread runs.
    sleepers.emplace_back([&clock, &woken, s] {
      clock.Sleep(absl::Seconds(s));
      ++woken;
    });
  }
  clock.WaitForWaiters(3);
  // At 2 s the sleepers for one and two seconds are due, the second one exactly; the third still
  // has a second to go.
  clock.AdvanceTime(absl::Seconds(2));
  sleepers[0].join();
  sleepers[1].join();
  // Each thread counts itself before it ends, so after two joins the count is exact, and the third
  // thread cannot have added to it yet.
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(clock.NumWaiters(), 1);
  clock.AdvanceTime(absl::Seconds(1));
  sleepers[2].join();
  EXPECT_EQ(woken, 3);
}

TEST(SimulatedClockTest, SetTimeWakesWallClockWaitersOnly) {
  SimulatedClock clock(kStart, kSteadyStart);
  absl::Mutex mu;
  std::atomic<bool> steady_done{false};
  // Waits on the wall clock, while the other thread's one-hour time-out runs on the steady line.
  std::thread wall([&] { clock.SleepUntil(kStart + absl::Hours(1)); });
  std::thread steady([&] {
    static const bool kNever = false;
    absl::MutexLock lock(&mu);
    EXPECT_FALSE(clock.AwaitWithTimeout(&mu, absl::Condition(&kNever),
                                        absl::Hours(1)));
    steady_done = true;
  });
  clock.WaitForWaiters(2);
  // Passes the wall-clock deadline by an hour but leaves the steady time at its start, so only the
  // first thread may return.
  clock.SetTime(kStart + absl::Hours(2));
  wall.join();
  EXPECT_FALSE(steady_done);
  EXPECT_EQ(clock.NumWaiters(), 1);
  // Moves the steady time forward by the full hour, which reaches the second thread's deadline.
  clock.AdvanceTime(absl::Hours(1));
  steady.join();
}

TEST(SimulatedClockTest, AwaitWakesWhenTheConditionHolds) {
  SimulatedClock clock(kStart, kSteadyStart);
  absl::Mutex mu;
  bool flag = false;
  std::thread waiter([&] {
    absl::MutexLock lock(&mu);
    // The clock is not advanced in this test, so only the flag can end this wait.
    EXPECT_TRUE(clock.AwaitWithDeadline(&mu, absl::Condition(&flag),
                                        kStart + absl::Hours(1)));
    EXPECT_TRUE(flag);
  });
  clock.WaitForWaiters(1);
  {
    // The waiter gives up `mu` while it waits, so it can be locked here. Await needs no signal:
    // changing the flag under the mutex is enough.
    absl::MutexLock lock(&mu);
    flag = true;
  }
  waiter.join();
  // The wait ended without any simulated time passing.
  EXPECT_EQ(clock.TimeNow(), kStart);
  EXPECT_EQ(clock.NumWaiters(), 0);
}

TEST(SimulatedClockTest, WaitWakesWhenSignalled) {
  SimulatedClock clock(kStart, kSteadyStart);
  absl::Mutex mu;
  absl::CondVar cv;
  bool flag = false;
  std::thread waiter([&] {
    absl::MutexLock lock(&mu);
    bool timed_out = false;
    // The flag is checked again after each wake-up, since a return of false may be spurious. The
    // mutex is held from this check until the wait releases it, so the change cannot slip in
    // between unnoticed.
    while (!flag && !timed_out) {
      timed_out = clock.WaitWithTimeout(&cv, &mu, absl::Hours(1));
    }
    EXPECT_FALSE(timed_out);
  });
  clock.WaitForWaiters(1);
  {
    absl::MutexLock lock(&mu);
    flag = true;
    // Unlike Await, a condition variable knows nothing of the flag and has to be signalled.
    cv.Signal();
  }
  waiter.join();
  EXPECT_EQ(clock.NumWaiters(), 0);
}

// A waiter may destroy its mutex as soon as its wait has returned; the clock
// must not touch it afterwards (AddressSanitizer builds see any such use).
TEST(SimulatedClockTest, WaiterMayDestroyItsMutexRightAfterTheWait) {
  SimulatedClock clock(kStart, kSteadyStart);
  constexpr SteadyTimePoint kSecond = 1000000000;
  // Repeated because the window between a wait's return and the clock's last use of the mutex is
  // short.
  for (int i = 0; i < 200; ++i) {
    // Fixed deadlines: a wait that starts after its deadline ends at once.
    const SteadyTimePoint first = clock.SteadyNow() + kSecond;
    const SteadyTimePoint second = first + kSecond;
    std::thread waiter([&clock, first, second] {
      // On the heap and owned by the thread, so both are freed as soon as the lambda ends, right
      // after the second wait.
      auto mu = std::make_unique<absl::Mutex>();
      auto cv = std::make_unique<absl::CondVar>();
      static const bool kNever = false;
      mu->Lock();
      EXPECT_FALSE(clock.AwaitWithSteadyDeadline(
          mu.get(), absl::Condition(&kNever), first));
      while (!clock.WaitWithSteadyDeadline(cv.get(), mu.get(), second)) {
      }
      mu->Unlock();
    });
    clock.WaitForWaiters(1);
    clock.AdvanceTime(absl::Seconds(1));
    // Should this still count the first wait, the next advance may pass `second` before the second
    // wait starts. That wait then returns at once, so the join does not hang.
    clock.WaitForWaiters(1);
    clock.AdvanceTime(absl::Seconds(1));
    waiter.join();
  }
}

// The condition and the deadline racing: whichever wins, the wait returns
// with the mutex held and the right answer, and nothing is left registered.
TEST(SimulatedClockTest, ConditionAndDeadlineRacing) {
  SimulatedClock clock(kStart, kSteadyStart);
  absl::Mutex mu;
  for (int i = 0; i < 200; ++i) {
    // Lives for one round; both threads that use it are joined before the round ends.
    bool flag = false;
    std::thread waiter([&] {
      absl::MutexLock lock(&mu);
      const bool result =
          clock.AwaitWithTimeout(&mu, absl::Condition(&flag), absl::Seconds(1));
      // The mutex is still held, so the flag cannot change between the return and this check. If
      // the setter got in before the waiter took the mutex back, both are true; otherwise both are
      // false.
      EXPECT_EQ(result, flag);
    });
    // The waiter is registered before the race starts, so its deadline is one second after this
    // round's start.
    clock.WaitForWaiters(1);
    // Runs beside the AdvanceTime call below, so either the flag or the deadline may come first.
    std::thread setter([&] {
      absl::MutexLock lock(&mu);
      flag = true;
    });
    clock.AdvanceTime(absl::Seconds(1));
    setter.join();
    waiter.join();
    EXPECT_EQ(clock.NumWaiters(), 0);
  }
}

}  // namespace
}  // namespace util
}  // namespace tarno
