// MinimalStandardGenerator: the multiplicative congruential generator with
// multiplier 48271 and modulus 2^31 - 1, with its state in view: the periodic
// syncs' delays and the network manager's failure draw both step it.
#ifndef KEST_BASE_RANDOM_MINIMAL_STANDARD_GENERATOR_H_
#define KEST_BASE_RANDOM_MINIMAL_STANDARD_GENERATOR_H_

#include <cstdint>

namespace kest {

// Not thread-safe: one owner draws from it.
class MinimalStandardGenerator {
 public:
  static constexpr uint32_t kMultiplier = 48271;
  static constexpr uint32_t kModulus = 2147483647;
  // Every value lies in [kMin, kMax].
  static constexpr uint32_t kMin = 1;
  static constexpr uint32_t kMax = kModulus - 1;

  // The state is `seed` modulo the modulus; 0, a fixed point of the step,
  // is taken as 1.
  explicit MinimalStandardGenerator(uint32_t seed)
      : state_(seed % kModulus == 0 ? 1 : seed % kModulus) {}

  // Advances the state and returns it. The product fits in 64 bits, so the
  // remainder is exact.
  uint32_t operator()() {
    state_ = static_cast<uint32_t>(static_cast<uint64_t>(kMultiplier) * state_ %
                                   kModulus);
    return state_;
  }

  uint32_t state() const { return state_; }

 private:
  uint32_t state_;
};

}  // namespace kest

#endif  // KEST_BASE_RANDOM_MINIMAL_STANDARD_GENERATOR_H_
