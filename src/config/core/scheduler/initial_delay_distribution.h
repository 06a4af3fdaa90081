// InitialDelayDistribution: the draw of the periodic syncs' initial delay, 60
// to 900 seconds, from a generator of values in [1, 2^31 - 2], by masking and
// rejection so that a seed always gives the same delays.
#ifndef KEST_CONFIG_CORE_SCHEDULER_INITIAL_DELAY_DISTRIBUTION_H_
#define KEST_CONFIG_CORE_SCHEDULER_INITIAL_DELAY_DISTRIBUTION_H_

#include <cstdint>

namespace experiments {
namespace vantarel {

class InitialDelayDistribution {
 public:
  static constexpr int kMinSeconds = 60;
  static constexpr int kMaxSeconds = 900;

  // Draws from `generator`, whose values lie in [1, 2147483646]. Offsets
  // from the first value at or above the largest multiple of 1024 within the
  // generator's range are rejected, so the low 10 bits are uniform; a low
  // part beyond the 841 delays of the range is rejected too.
  template <typename Generator>
  int operator()(Generator& generator) const {
    for (;;) {
      const uint32_t u = generator() - kGeneratorMin;
      if (u >= kUniformLimit) continue;
      const uint32_t c = u & kLowBitsMask;
      if (c >= kRangeSize) continue;
      return kMinSeconds + static_cast<int>(c);
    }
  }

 private:
  static constexpr uint32_t kGeneratorMin = 1;
  static constexpr uint32_t kLowBitsMask = 1023;
  static constexpr uint32_t kUniformLimit = 2147482624;
  static constexpr uint32_t kRangeSize = kMaxSeconds - kMinSeconds + 1;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_SCHEDULER_INITIAL_DELAY_DISTRIBUTION_H_
