// UniformBelow: the uniform draw in [0, n) that absl::Uniform<int64_t>(gen,
// 0, n) makes, written out so that the sketch's hot path inlines it.
#ifndef KEST_AGGREGATION_KLL_UNIFORM_BELOW_H_
#define KEST_AGGREGATION_KLL_UNIFORM_BELOW_H_

#include <cstdint>
#include <limits>

#include "absl/numeric/int128.h"

namespace dist_proc {
namespace aggregation {

// For n >= 1 and a generator whose outputs fill all 64 bits: the same
// outputs taken and the same value returned as absl's uniform integer
// distribution over [0, n - 1]. A power-of-two n takes the low bits of one
// output; otherwise the high word of output * n, redrawn while the low word
// falls below 2^64 mod n (the fixed-point multiplication with rejection).
template <typename Generator>
int64_t UniformBelow(Generator& generator, int64_t n) {
  static_assert(Generator::min() == 0 &&
                Generator::max() == std::numeric_limits<uint64_t>::max());
  const uint64_t limit = static_cast<uint64_t>(n);
  const uint64_t range = limit - 1;
  uint64_t bits = generator();
  if ((range & limit) == 0) return static_cast<int64_t>(bits & range);
  absl::uint128 product = absl::uint128(bits) * limit;
  if (absl::Uint128Low64(product) < limit) {
    const uint64_t threshold = (0 - limit) % limit;
    while (absl::Uint128Low64(product) < threshold) {
      bits = generator();
      product = absl::uint128(bits) * limit;
    }
  }
  return static_cast<int64_t>(absl::Uint128High64(product));
}

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_UNIFORM_BELOW_H_
