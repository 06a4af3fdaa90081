// Variance: running count, mean and sum of squared deviations of a stream of
// doubles, mergeable with peers by the pairwise formula.
#ifndef KEST_AGGREGATION_VARIANCE_VARIANCE_H_
#define KEST_AGGREGATION_VARIANCE_VARIANCE_H_

#include <cstdint>
#include <memory>

#include "aggregation/aggregator.h"
#include "aggregation/aggregator_result_iterator.h"
#include "aggregation/proto/aggregator.pb.h"

namespace dist_proc {
namespace aggregation {

// Travels as an AggregatorStateProto of type VARIANCE with the
// variance_state extension. Not thread-safe.
class Variance final : public Aggregator<double, double, Variance> {
 public:
  Variance() = default;

  void Reset() override;

  // False, changing nothing, unless the state has encoding version 1, type
  // VARIANCE, a non-negative count and the variance_state extension.
  bool MergeFromProto(const AggregatorStateProto& state) override;
  // False only for a null `state`; writes type, count and the extension.
  bool SerializeToProto(AggregatorStateProto* state) override;
  int64_t MemoryUsage() const override;

  // Welford's update; always true.
  bool AddValue(const double& value) override;
  // Always true.
  bool MergeFromAggregator(const Variance& other) override;

  // The count, with the mean and Result in the variance_stats extension.
  AggregatorStatsProto GetStats() const override;
  std::unique_ptr<AggregatorResultIterator<double>> GetResultIterator()
      const override;
  // The sample variance: scaled variance / (count - 1), 0 below two values.
  const double& Result() override;

  int64_t num_values() const { return num_values_; }
  double mean() const { return mean_; }
  double scaled_variance() const { return scaled_variance_; }

 private:
  // Folds in a peer's count, mean and scaled variance.
  void Merge(int64_t other_num_values, double other_mean,
             double other_scaled_variance);
  double SampleVariance() const;

  int64_t num_values_ = 0;
  double mean_ = 0;
  // Sum of squared deviations from the mean.
  double scaled_variance_ = 0;
  // What the last Result call computed; Result hands out a reference to it.
  double result_ = 0;
};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_VARIANCE_VARIANCE_H_
