// Tests of the real clocks: monotonic steady time, waits whose deadline has
// passed, and the process-wide instances.
#include "base/time/real_time_steady_clock.h"

#include <limits>
#include <thread>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/time/clock.h"
#include "gtest/gtest.h"

namespace tarno {
namespace util {
namespace {

// Generous bound for "returned without blocking" on a loaded machine.
constexpr absl::Duration kPromptly = absl::Seconds(5);

TEST(RealTimeSteadyClockTest, OneProcessWideInstance) {
  EXPECT_EQ(GetRealTimeSteadyClock(), GetRealTimeSteadyClock());
  EXPECT_EQ(&absl::Clock::GetRealClock(), &absl::Clock::GetRealClock());
  // Brackets the clock's reading between two readings of absl::Now(), which shows that both follow
  // the same wall clock.
  const absl::Time before = absl::Now();
  const absl::Time now = GetRealTimeSteadyClock()->TimeNow();
  EXPECT_GE(now, before);
  EXPECT_LE(now, absl::Now());
}

TEST(RealTimeSteadyClockTest, SteadyTimeNeverGoesBack) {
  SteadyClock* clock = GetRealTimeSteadyClock();
  SteadyTimePoint last = clock->SteadyNow();
  for (int i = 0; i < 100000; ++i) {
    const SteadyTimePoint now = clock->SteadyNow();
    // Equal readings are allowed, since two calls may fall on the same tick; the assertion ends
    // the loop at the first step back.
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(RealTimeSteadyClockTest, PastDeadlinesDoNotBlock) {
  SteadyClock* clock = GetRealTimeSteadyClock();
  const SteadyTimePoint start = clock->SteadyNow();
  const SteadyTimePoint past = AddToSteadyTime(start, -absl::Seconds(10));
  // The smallest time point: plainly subtracting a positive current time from it would overflow,
  // so it checks that such a deadline still counts as past.
  constexpr SteadyTimePoint kEarliest =
      std::numeric_limits<SteadyTimePoint>::min();

  clock->SleepUntilSteady(past);
  clock->SleepUntilSteady(kEarliest);
  clock->Sleep(-absl::Seconds(1));
  clock->SleepUntil(absl::Now() - absl::Seconds(10));

  absl::Mutex mu;
  absl::CondVar cv;
  bool flag = false;
  {
    absl::MutexLock lock(&mu);
    // Nothing signals cv, so true here means that the wait timed out.
    EXPECT_TRUE(clock->WaitWithSteadyDeadline(&cv, &mu, past));
    EXPECT_TRUE(clock->WaitWithSteadyDeadline(&cv, &mu, kEarliest));
    EXPECT_TRUE(clock->WaitWithTimeout(&cv, &mu, absl::ZeroDuration()));
    EXPECT_TRUE(
        clock->WaitWithDeadline(&cv, &mu, absl::Now() - absl::Seconds(1)));
    // The Await calls return the value of the condition, so with flag still false a passed
    // deadline gives false.
    EXPECT_FALSE(
        clock->AwaitWithSteadyDeadline(&mu, absl::Condition(&flag), past));
    EXPECT_FALSE(clock->AwaitWithTimeout(&mu, absl::Condition(&flag),
                                         -absl::Seconds(1)));
    // Once flag is true the same passed deadline gives true, because the condition is evaluated
    // before the deadline matters.
    flag = true;
    EXPECT_TRUE(
        clock->AwaitWithSteadyDeadline(&mu, absl::Condition(&flag), past));
  }
  EXPECT_LT(SteadyTimeDifference(clock->SteadyNow(), start), kPromptly);
}

TEST(RealTimeSteadyClockTest, AwaitWakesWhenTheConditionHolds) {
  absl::Mutex mu;
  bool flag = false;
  // Either thread may take mu first. If the setter does, the condition already holds on entry;
  // otherwise Await releases mu, and the setter's unlock makes the mutex evaluate the condition
  // again, with no signal needed.
  std::thread setter([&] {
    absl::MutexLock lock(&mu);
    flag = true;
  });
  {
    absl::MutexLock lock(&mu);
    EXPECT_TRUE(absl::Clock::GetRealClock().AwaitWithDeadline(
        &mu, absl::Condition(&flag), absl::InfiniteFuture()));
  }
  setter.join();
}

TEST(RealTimeSteadyClockDeathTest, DestructionAbortsTheProcess) {
  // The threadsafe style re-executes the test binary for the child instead of continuing from a
  // bare fork, which matters because earlier tests may have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The local clock is destroyed at the closing brace, which aborts the child; the empty pattern
  // accepts any output.
  EXPECT_DEATH({ RealTimeSteadyClock clock; }, "");
}

}  // namespace
}  // namespace util
}  // namespace tarno
