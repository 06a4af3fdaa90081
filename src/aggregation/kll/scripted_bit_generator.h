// Test-only random source whose outputs are given in advance, so that a test
// chooses every compaction bit and counts the draws.
#ifndef KEST_AGGREGATION_KLL_SCRIPTED_BIT_GENERATOR_H_
#define KEST_AGGREGATION_KLL_SCRIPTED_BIT_GENERATOR_H_

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace dist_proc {
namespace aggregation {

// Returns the scripted outputs in order, then `fallback` forever.
class ScriptedBitGenerator {
 public:
  using result_type = uint64_t;

  explicit ScriptedBitGenerator(std::vector<uint64_t> outputs = {},
                                uint64_t fallback = 0)
      : outputs_(std::move(outputs)), fallback_(fallback) {}

  static constexpr result_type min() { return 0; }
  static constexpr result_type max() {
    return std::numeric_limits<result_type>::max();
  }

  result_type operator()() {
    const size_t index = draws_++;
    return index < outputs_.size() ? outputs_[index] : fallback_;
  }

  // Outputs handed out so far.
  size_t draws() const { return draws_; }

 private:
  std::vector<uint64_t> outputs_;
  uint64_t fallback_;
  size_t draws_ = 0;
};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_SCRIPTED_BIT_GENERATOR_H_
