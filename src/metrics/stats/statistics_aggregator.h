// StatisticsAggregator: the quantile sketch, running variance and count of
// the values of one statistic, and their exchange with StatisticsProto.
#ifndef KEST_METRICS_STATS_STATISTICS_AGGREGATOR_H_
#define KEST_METRICS_STATS_STATISTICS_AGGREGATOR_H_

#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "aggregation/kll/kll_quantile.h"
#include "aggregation/kll/kll_quantile_options.h"
#include "aggregation/variance/variance.h"
#include "metrics/proto/statistics.pb.h"

namespace kest::games::metricsrecorder {

using ::dist_proc::aggregation::KllQuantileOptions;

// The options of a statistic that nothing configured: inv_eps 1000,
// inv_delta 100000, k derived, packed values.
KllQuantileOptions DefaultStatisticOptions();

// Movable, not copyable; not thread-safe (the queue's lock covers it).
class StatisticsAggregator {
 public:
  // Fails with the sketch's status for options it refuses (a negative k,
  // parameters that give no k); the default options never fail.
  static absl::StatusOr<StatisticsAggregator> Create(
      const KllQuantileOptions& options);

  StatisticsAggregator(StatisticsAggregator&&) = default;
  StatisticsAggregator& operator=(StatisticsAggregator&&) = default;

  // Adds `value` to the sketch and the variance; count + 1.
  void AddValue(int64_t value);

  // Merges the message's sketch state, then its count, mean and scaled
  // variance. A refused sketch state changes nothing; a refused variance
  // leaves the sketch merged and the count as it was (the queue then drops
  // the whole aggregator).
  absl::Status MergeFromProto(const StatisticsProto& statistics);

  // The count, mean, scaled variance and sketch state; INTERNAL when a part
  // cannot be written or disagrees with the count. Leaves the values as
  // they are (the sketch sorts its levels).
  absl::StatusOr<StatisticsProto> ToProto();

  // Values taken in, with the counts of merged messages.
  int64_t count() const { return count_; }
  const dist_proc::aggregation::KLLQuantile& quantiles() const {
    return *quantiles_;
  }

 private:
  explicit StatisticsAggregator(
      std::unique_ptr<dist_proc::aggregation::KLLQuantile> quantiles);

  std::unique_ptr<dist_proc::aggregation::KLLQuantile> quantiles_;
  std::unique_ptr<dist_proc::aggregation::Variance> variance_;
  int64_t count_ = 0;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_STATS_STATISTICS_AGGREGATOR_H_
