// Histogram: counts of int64 values per bucket, flagged empty until the
// first value is counted.
#ifndef KEST_METRICS_STATS_HISTOGRAM_H_
#define KEST_METRICS_STATS_HISTOGRAM_H_

#include <cstdint>
#include <vector>

namespace kest::games::metricsrecorder {

struct HistogramBucket {
  int64_t lower = 0;  // inclusive
  int64_t upper = 0;  // exclusive
  int64_t count = 0;
};

// A copy keeps the buckets, their counts and the empty flag: the queue
// copies a prototype histogram for each new key.
class Histogram {
 public:
  // No buckets: counts nothing and stays empty.
  Histogram() = default;
  explicit Histogram(std::vector<HistogramBucket> buckets)
      : buckets_(std::move(buckets)) {}

  // Counts `value` in the first bucket, in bucket order, that holds it, or in
  // the last bucket when none does (above every bucket or in a gap). False,
  // changing nothing, for a negative value or a histogram without buckets.
  bool AddValue(int64_t value);

  const std::vector<HistogramBucket>& buckets() const { return buckets_; }
  // True until a value has been counted.
  bool empty() const { return empty_; }

 private:
  std::vector<HistogramBucket> buckets_;
  bool empty_ = true;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_STATS_HISTOGRAM_H_
