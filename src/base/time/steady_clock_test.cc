// Tests of steady time-point arithmetic at the ends of the time line.
#include "base/time/steady_clock.h"

#include <cstdint>
#include <limits>

#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace tarno {
namespace util {
namespace {

// Checks steady-time addition and subtraction with tables of values at and near the ends of the
// int64 range, where plain 64-bit arithmetic would overflow. A last test adds each difference back
// and expects the starting point. The table tests run each row under SCOPED_TRACE, so a failure
// shows its operands.
constexpr SteadyTimePoint kMax = std::numeric_limits<SteadyTimePoint>::max();
constexpr SteadyTimePoint kMin = std::numeric_limits<SteadyTimePoint>::min();

TEST(SteadyClockTest, AddToSteadyTimeSaturates) {
  struct Case {
    SteadyTimePoint t;
    absl::Duration d;
    SteadyTimePoint want;
  };
  // About 3.15e19 ns, beyond the int64 limit of about 9.22e18, so adding it to 0 must clamp in
  // either direction.
  const absl::Duration kThousandYears = absl::Hours(24 * 365 * 1000);
  // In the infinite rows the result does not depend on `t`: even kMin plus infinity is kMax.
  const Case kCases[] = {
      {0, absl::Nanoseconds(1), 1},
      {-5, absl::Nanoseconds(3), -2},
      {0, absl::Seconds(3) + absl::Nanoseconds(7), 3000000007},
      {kMax - 1, absl::Nanoseconds(1), kMax},
      {kMax, absl::Nanoseconds(1), kMax},
      {kMin, -absl::Nanoseconds(1), kMin},
      {kMax, -absl::Nanoseconds(1), kMax - 1},
      {0, kThousandYears, kMax},
      {0, -kThousandYears, kMin},
      {kMin, absl::InfiniteDuration(), kMax},
      {5, absl::InfiniteDuration(), kMax},
      {kMax, -absl::InfiniteDuration(), kMin},
      {5, -absl::InfiniteDuration(), kMin},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.t << " + " << c.d);
    EXPECT_EQ(AddToSteadyTime(c.t, c.d), c.want);
  }
}

TEST(SteadyClockTest, SteadyTimeDifferenceIsExact) {
  struct Case {
    SteadyTimePoint a;
    SteadyTimePoint b;
    absl::Duration want;
  };
  // 2^64 - 1 ns does not fit in an int64, so the subtraction is done on durations.
  const absl::Duration kSpan =
      absl::Nanoseconds(kMax) - absl::Nanoseconds(kMin);
  const Case kCases[] = {
      {1, 2, -absl::Nanoseconds(1)},
      {2, 1, absl::Nanoseconds(1)},
      {0, 3000000005, -(absl::Seconds(3) + absl::Nanoseconds(5))},
      {kMax, kMin, kSpan},
      {kMin, kMax, -kSpan},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.a << " - " << c.b);
    EXPECT_EQ(SteadyTimeDifference(c.a, c.b), c.want);
  }
  // Seconds are rounded down and the remainder is not negative.
  const absl::Duration d = SteadyTimeDifference(1, 2);
  // The difference is -1 ns: the quotient 0 and remainder -1 are adjusted to -1 s and 999999999
  // ns.
  EXPECT_EQ(absl::Floor(d, absl::Seconds(1)), -absl::Seconds(1));
  EXPECT_EQ(d - absl::Floor(d, absl::Seconds(1)), absl::Nanoseconds(999999999));
}

TEST(SteadyClockTest, DifferenceAndAdditionAreInverse) {
  for (SteadyTimePoint a : {SteadyTimePoint{0}, SteadyTimePoint{-7},
                            SteadyTimePoint{123456789012345}, kMax, kMin}) {
    // With `a` = kMin and `b` = 99 the difference lies below the int64 range, but adding it to 99
    // gives exactly kMin, so nothing is clamped.
    for (SteadyTimePoint b : {SteadyTimePoint{0}, SteadyTimePoint{99}, a}) {
      EXPECT_EQ(AddToSteadyTime(b, SteadyTimeDifference(a, b)), a);
    }
  }
}

}  // namespace
}  // namespace util
}  // namespace tarno
