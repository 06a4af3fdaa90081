// Level capacities: the documented capacity sequences and the precision of
// the power of 2/3.
#include "aggregation/kll/kll_level_capacity.h"

#include <cmath>
#include <cstdint>

#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

TEST(KllLevelCapacityTest, CapacitiesByDepth) {
  struct Case {
    int32_t k;
    int32_t depth;
    int32_t capacity;
  };
  const Case cases[] = {
      {4096, 0, 4096}, {4096, 1, 2731}, {4096, 2, 1821}, {4096, 3, 1214},
      {4096, 4, 810},  {4096, 18, 3},   {4096, 19, 2},
      // 729 * (2/3)^6 is 64 exactly in reals; in doubles it lies just below.
      {729, 6, 64},    {3, 0, 3},       {3, 1, 2},       {200, 0, 200},
      {536870908, 0, 536870908},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelCapacity(c.k, c.depth), c.capacity)
        << "k=" << c.k << " depth=" << c.depth;
  }
}

TEST(KllLevelCapacityTest, CompactionCapacityTreatsBelowThreeAsZero) {
  EXPECT_EQ(CompactionCapacity(4096, 18), 3);
  EXPECT_EQ(CompactionCapacity(4096, 19), 0);
  EXPECT_EQ(CompactionCapacity(3, 1), 0);
  EXPECT_EQ(CompactionCapacity(3, 0), 3);
}

TEST(KllLevelCapacityTest, PowerIsCloseToTheExactPowerAtEveryDepth) {
  EXPECT_EQ(TwoThirdsPower(0), 1.0);
  EXPECT_EQ(TwoThirdsPower(1), 2.0 / 3.0);
  for (int32_t depth = 0; depth <= 80; ++depth) {
    const double exact = std::pow(2.0 / 3.0, depth);
    EXPECT_NEAR(TwoThirdsPower(depth), exact, exact * 1e-14) << depth;
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
