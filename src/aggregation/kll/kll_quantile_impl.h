// KllQuantileImpl: the compactor stack of the KLL quantile sketch over int64.
// Level i holds values of weight 2^i; when the stack holds as many values as
// its total capacity, full levels are sorted and every other value moves up
// one level. The lowest levels give way to a KllSampler once their capacity
// would fall below 3.
#ifndef KEST_AGGREGATION_KLL_KLL_QUANTILE_IMPL_H_
#define KEST_AGGREGATION_KLL_KLL_QUANTILE_IMPL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/random/bit_gen_ref.h"
#include "absl/random/distributions.h"
#include "absl/random/random.h"
#include "absl/status/status.h"
#include "absl/types/span.h"
#include "aggregation/kll/kll_sampler.h"
#include "aggregation/kll/uniform_below.h"
#include "aggregation/ops/default_ops.h"

namespace dist_proc {
namespace aggregation {

// Invariants between operations, with s the sampler's log capacity (0
// without a sampler): levels below s receive values only from merges;
// total_capacity() is the sum of the capacities (each at least 3) of levels
// s and up; value_bytes() == 8 * stored_count(). Not thread-safe: the owning
// sketch's holder serialises every call.
class KllQuantileImpl {
 public:
  // The most levels a sketch may have.
  static constexpr int kMaxLevels = 62;

  // `k` >= 3. `random` refers to `owned_random` when that is not null;
  // otherwise the generator behind `random` outlives the impl.
  KllQuantileImpl(int64_t inv_eps, int32_t k, const DefaultOps<int64_t>& ops,
                  absl::BitGenRef random,
                  std::unique_ptr<absl::BitGen> owned_random);

  KllQuantileImpl(const KllQuantileImpl&) = delete;
  KllQuantileImpl& operator=(const KllQuantileImpl&) = delete;

  // Back to one empty level and no sampler; k, inv_eps and the random
  // source stay.
  void Reset();

  // Adds one value of weight 1.
  absl::Status Add(int64_t value);
  // Add's effect when the value needs no compaction, which is the common
  // case: true when added, false (nothing changed) when Add must run.
  // Inline, without status objects.
  bool AddWithoutCompaction(int64_t value) {
    if (sampler_ == nullptr) {
      if (!HasRoomWithoutCompaction()) return false;
      AppendValue(0, value);
      return true;
    }
    KllSampler& sampler = *sampler_;
    const int64_t weight = sampler.sampled_weight() + 1;
    if (weight < sampler.capacity()) {
      sampler.AddOneBelowCapacity(value, Draw(weight));
      return true;
    }
    // The value fills the reservoir, whose item goes to its level.
    if (!HasRoomWithoutCompaction() ||
        sampler.log_capacity() >= num_levels()) {
      return false;
    }
    sampler.AddOneBelowCapacity(value, Draw(weight));
    AppendValue(sampler.log_capacity(), sampler.sampled_item());
    sampler.MarkFlushed();
    return true;
  }
  // Adds `item` with weight `weight`, one value per set bit of the weight
  // above what the sampler takes; nothing for weight <= 0.
  absl::Status AddWeighted(int64_t item, int64_t weight);
  // Appends levels[i] to level i, adding levels as needed, then compacts.
  absl::Status MergeLevels(absl::Span<const std::vector<int64_t>> levels);
  // Absorbs the other impl's sampler and levels (`other` may be this impl).
  absl::Status MergeFrom(const KllQuantileImpl& other);
  // The sampler takes over the lowest real level, which is compacted up.
  void GrowSampler();
  // Lowers inv_eps and k to the given values where they are smaller. When k
  // drops, the capacities are fitted to the new k: the sampler takes over the
  // levels whose capacity falls below 3 and total_capacity() is summed anew,
  // so the values held stay bounded by what a sketch of the new k holds.
  void LowerParameters(int64_t inv_eps, int32_t k);

  // Sorts every level ascending; the content stays the same.
  void SortLevels();

  const std::vector<std::vector<int64_t>>& compactors() const {
    return compactors_;
  }
  int64_t inv_eps() const { return inv_eps_; }
  int32_t k() const { return k_; }
  int32_t total_capacity() const { return total_capacity_; }
  int32_t stored_count() const { return stored_count_; }
  int64_t value_bytes() const { return value_bytes_; }
  const DefaultOps<int64_t>& ops() const { return ops_; }
  absl::BitGenRef random() { return random_; }
  // Uniform in [0, n): one draw from the random source. An owned generator
  // is called as its own type, which draws the same values as through the
  // type-erased reference without its indirect calls.
  int64_t Draw(int64_t n) {
    if (owned_random_ != nullptr) return UniformBelow(*owned_random_, n);
    return absl::Uniform<int64_t>(random_, 0, n);
  }
  bool owns_random() const { return owned_random_ != nullptr; }
  // Null until the lowest level first falls below capacity 3.
  const KllSampler* sampler() const { return sampler_.get(); }
  KllSampler* mutable_sampler() { return sampler_.get(); }

 private:
  // The sampler's log capacity, or 0 without a sampler.
  int32_t SamplerLevel() const;
  int32_t num_levels() const { return static_cast<int32_t>(compactors_.size()); }
  // Capacity of `level` in the current stack, below 3 counting as 0.
  int32_t CapacityOfLevel(int32_t level) const;

  void AddLevel();
  void CompactLevel(int32_t level);
  // Moves every other value of the sorted `level` to the end of level + 1.
  void CompactInto(int32_t level);
  absl::Status CompactIfNeeded();
  absl::Status CheckLevelCount() const;
  // Whether one more stored value stays below the total capacity, so that
  // CompactIfNeeded would only check the level count, and that passes.
  bool HasRoomWithoutCompaction() const {
    return stored_count_ + 1 < total_capacity_ && num_levels() <= kMaxLevels;
  }
  void AppendValue(int32_t level, int64_t value) {
    compactors_[level].push_back(value);
    ++stored_count_;
    value_bytes_ += ops_.ValueMemoryUsage();
  }

  std::vector<std::vector<int64_t>> compactors_;
  int64_t inv_eps_;
  int32_t k_;
  int32_t total_capacity_ = 0;
  int32_t stored_count_ = 0;
  int64_t value_bytes_ = 0;
  DefaultOps<int64_t> ops_;
  absl::BitGenRef random_;
  std::unique_ptr<absl::BitGen> owned_random_;
  std::unique_ptr<KllSampler> sampler_;
};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_KLL_QUANTILE_IMPL_H_
