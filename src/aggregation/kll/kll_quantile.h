// KLLQuantile: the KLL quantile sketch over int64 as a weighted aggregator.
// It owns one compactor stack and adds the count of values, their minimum
// and maximum, and the encoding its state uses.
#ifndef KEST_AGGREGATION_KLL_KLL_QUANTILE_H_
#define KEST_AGGREGATION_KLL_KLL_QUANTILE_H_

#include <cstdint>
#include <limits>
#include <memory>

#include "absl/random/bit_gen_ref.h"
#include "absl/random/random.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "aggregation/aggregator_result_iterator.h"
#include "aggregation/empty_result.h"
#include "aggregation/kll/kll_quantile_impl.h"
#include "aggregation/kll/kll_quantile_options.h"
#include "aggregation/ops/default_ops.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/weighted_aggregator.h"

namespace dist_proc {
namespace aggregation {

// Offers no quantile queries: its result is the empty result. Not
// thread-safe; the holder serialises every call.
class KLLQuantile final
    : public WeightedAggregator<int64_t, int, EmptyResult, KLLQuantile> {
 public:
  // INVALID_ARGUMENT for a negative k and for parameters that give no k in
  // [3, 536870908].
  static absl::StatusOr<std::unique_ptr<KLLQuantile>> Create(
      const KllQuantileOptions& options);

  ~KLLQuantile() override;

  // Empties the sketch; k (possibly lowered by merges), inv_eps, the random
  // source, the minimum, the maximum and the encoding stay.
  void Reset() override;

  // The bool forms log the failure at ERROR and return false.
  bool MergeFromProto(const AggregatorStateProto& state) override;
  // Reads the whole state before it changes anything; a refused state
  // leaves the sketch as it was.
  absl::Status MergeFromProtoStatus(const AggregatorStateProto& state) override;
  bool SerializeToProto(AggregatorStateProto* state) override;
  // Overwrites `*state` with type KLL_QUANTILES and the sketch's levels in
  // the form its encoding chooses; sorts the levels in place.
  absl::Status SerializeToProtoStatus(AggregatorStateProto* state) override;
  int64_t MemoryUsage() const override;

  using WeightedAggregator::AddValue;
  bool AddValue(const int64_t& value) override {
    return AddWithoutCompaction(value) || AddValueLogged(value);
  }
  bool MergeFromAggregator(const KLLQuantile& other) override;
  absl::Status MergeFromAggregatorStatus(const KLLQuantile& other) override;
  // A stats message with no field set.
  AggregatorStatsProto GetStats() const override;
  // An iterator over nothing.
  std::unique_ptr<AggregatorResultIterator<int64_t>> GetResultIterator()
      const override;
  // One process-wide empty result.
  const EmptyResult& Result() override;
  bool AddValue(const int64_t& value, const int& weight) override;

  // OUT_OF_RANGE, changing nothing, when the count would pass 2^63 - 1.
  absl::Status AddValueStatus(int64_t value) {
    return AddWithoutCompaction(value) ? absl::OkStatus()
                                       : AddValueWithCompaction(value);
  }
  // Nothing for weight <= 0.
  absl::Status AddWeightedValueStatus(int64_t value, int weight);

  int64_t num_values() const { return num_values_; }
  // Meaningful only while num_values() > 0.
  int64_t min() const { return min_; }
  int64_t max() const { return max_; }
  int32_t value_type() const { return value_type_; }
  int32_t compactor_encoding() const { return compactor_encoding_; }
  const KllQuantileImpl& impl() const { return impl_; }

 private:
  KLLQuantile(int64_t inv_eps, int32_t k, absl::BitGenRef random,
              std::unique_ptr<absl::BitGen> owned_random,
              int32_t compactor_encoding);

  // AddValueStatus's effect when the add can neither fail nor compact (the
  // common case, inline): true when added, false (nothing changed) when
  // AddValueWithCompaction must run.
  bool AddWithoutCompaction(int64_t value) {
    if (num_values_ == std::numeric_limits<int64_t>::max() ||
        !impl_.AddWithoutCompaction(value)) {
      return false;
    }
    MergeBounds(value, value, num_values_ + 1);
    return true;
  }
  // AddValueStatus in full: the count check, the add and its compactions.
  absl::Status AddValueWithCompaction(int64_t value);
  // AddValue's form of AddValueWithCompaction: a failure is logged.
  bool AddValueLogged(int64_t value);

  // num_values() + n, or OUT_OF_RANGE when the sum passes 2^63 - 1.
  absl::StatusOr<int64_t> CheckedAddCount(int64_t n) const;
  // Takes in the bounds and the count of values merged from a peer.
  void MergeBounds(int64_t min, int64_t max, int64_t new_count) {
    if (num_values_ == 0 || min < min_) min_ = min;
    if (num_values_ == 0 || max > max_) max_ = max;
    num_values_ = new_count;
  }

  DefaultOps<int64_t> ops_;
  int64_t min_ = 0;
  int64_t max_ = 0;
  int64_t num_values_ = 0;
  int32_t value_type_ = 0;
  int32_t compactor_encoding_;
  KllQuantileImpl impl_;
};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_KLL_QUANTILE_H_
