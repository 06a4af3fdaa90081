// Level capacities of the KLL sketch.
#include "aggregation/kll/kll_level_capacity.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace dist_proc {
namespace aggregation {
namespace {

constexpr double kTwoThirds = 2.0 / 3.0;
constexpr int32_t kSmallDepthLimit = 16;
// Stacks have at most 63 levels, so depths stay below 64.
constexpr int32_t kTabledDepths = 64;

// The power computed step by step, as TwoThirdsPower defines it.
double ComputeTwoThirdsPower(int32_t depth) {
  const uint32_t d = static_cast<uint32_t>(depth);
  if (d < kSmallDepthLimit) {
    double result = 1.0;
    double square = kTwoThirds;
    for (uint32_t bits = d; bits != 0; bits >>= 1) {
      if ((bits & 1) != 0) result *= square;
      square *= square;
    }
    return result;
  }
  int bit = 31;
  while (((d >> bit) & 1) == 0) --bit;
  double result = kTwoThirds;
  for (--bit; bit >= 0; --bit) {
    result *= result;
    if (((d >> bit) & 1) != 0) result *= kTwoThirds;
  }
  return result;
}

}  // namespace

double TwoThirdsPower(int32_t depth) {
  // Every compaction scan asks for the capacities of the levels it passes:
  // the powers for the depths a stack can have are computed once.
  static const std::array<double, kTabledDepths> powers = [] {
    std::array<double, kTabledDepths> table;
    for (int32_t d = 0; d < kTabledDepths; ++d) {
      table[d] = ComputeTwoThirdsPower(d);
    }
    return table;
  }();
  if (depth >= 0 && depth < kTabledDepths) return powers[depth];
  return ComputeTwoThirdsPower(depth);
}

int32_t LevelCapacity(int32_t k, int32_t depth) {
  return static_cast<int32_t>(
      std::ceil(static_cast<double>(k) * TwoThirdsPower(depth)));
}

int32_t CompactionCapacity(int32_t k, int32_t depth) {
  const int32_t capacity = LevelCapacity(k, depth);
  return capacity < kMinLevelCapacity ? 0 : capacity;
}

}  // namespace aggregation
}  // namespace dist_proc
