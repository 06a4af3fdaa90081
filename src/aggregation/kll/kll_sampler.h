// KllSampler: a weighted reservoir of one item that stands for the lowest
// levels of a KLL sketch and emits its item, with weight 2^log_capacity, into
// the first real level whenever it has collected that much weight.
#ifndef KEST_AGGREGATION_KLL_KLL_SAMPLER_H_
#define KEST_AGGREGATION_KLL_KLL_SAMPLER_H_

#include <cstdint>

#include "absl/status/status.h"
#include "aggregation/ops/default_ops.h"

namespace dist_proc {
namespace aggregation {

class KllQuantileImpl;

// Between operations 0 <= sampled_weight() < capacity(). Not thread-safe;
// used only by its owner.
class KllSampler {
 public:
  // `owner` supplies the random source, receives the emitted items and
  // outlives the sampler.
  explicit KllSampler(KllQuantileImpl* owner);

  KllSampler(const KllSampler&) = delete;
  KllSampler& operator=(const KllSampler&) = delete;

  // Adds one value of weight 1.
  absl::Status AddOne(int64_t value);
  // AddOne's first step: one more unit of weight, and `value` becomes the
  // sampled item when `draw`, uniform in [0, the new weight), is 0. The
  // caller flushes when the weight reaches the capacity.
  void AddOneBelowCapacity(int64_t value, int64_t draw) {
    ++sampled_weight_;
    if (draw == 0) sampled_item_ = value;
  }
  // The owner has taken the sampled item with the full weight.
  void MarkFlushed() { sampled_weight_ = 0; }
  // Adds `item` with weight `weight`; nothing for weight <= 0.
  absl::Status Add(int64_t item, int64_t weight);
  // Emits the sampled item with the collected weight into the owner.
  absl::Status Flush();

  // The sampler takes over one more level: the capacity doubles.
  void Grow();

  int64_t sampled_item() const { return sampled_item_; }
  int64_t sampled_weight() const { return sampled_weight_; }
  int64_t capacity() const { return capacity_; }
  int32_t log_capacity() const { return log_capacity_; }

 private:
  // Uniform in [0, n), one draw from the owner's random source.
  int64_t Draw(int64_t n);

  int64_t sampled_item_ = 0;
  int64_t sampled_weight_ = 0;
  int64_t capacity_ = 2;
  int32_t log_capacity_ = 1;
  KllQuantileImpl* owner_;
  DefaultOps<int64_t> ops_;
};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_KLL_SAMPLER_H_
