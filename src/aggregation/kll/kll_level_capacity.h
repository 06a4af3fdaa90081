// Capacities of the KLL compactor levels: ceil(k * (2/3)^depth), with the
// power of 2/3 computed by a fixed sequence of double multiplications so that
// every build gives the same capacities.
#ifndef KEST_AGGREGATION_KLL_KLL_LEVEL_CAPACITY_H_
#define KEST_AGGREGATION_KLL_KLL_LEVEL_CAPACITY_H_

#include <cstdint>

namespace dist_proc {
namespace aggregation {

// The smallest capacity a real level may have; below it the sampler takes over.
inline constexpr int32_t kMinLevelCapacity = 3;

// (2/3)^depth in double precision, depth >= 0. Depths below 16 multiply
// 1.0 by the repeated squares of 2/3 for the set bits, lowest bit first;
// larger depths square and multiply from the highest bit down.
double TwoThirdsPower(int32_t depth);

// ceil(k * (2/3)^depth) truncated to an int; depth >= 0.
int32_t LevelCapacity(int32_t k, int32_t depth);

// LevelCapacity, except that a capacity below kMinLevelCapacity counts as 0.
int32_t CompactionCapacity(int32_t k, int32_t depth);

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_KLL_LEVEL_CAPACITY_H_
