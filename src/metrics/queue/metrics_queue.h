// MetricsQueue: everything a recorder has been told since its last batch, one
// container per kind of item; keyed kinds aggregate in place.
#ifndef KEST_METRICS_QUEUE_METRICS_QUEUE_H_
#define KEST_METRICS_QUEUE_METRICS_QUEUE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "metrics/proto/statistics.pb.h"
#include "metrics/queue/metric_key.h"
#include "metrics/queue/records.h"
#include "metrics/stats/histogram.h"
#include "metrics/stats/statistics_aggregator.h"

namespace kest::games::metricsrecorder {

// Has no lock: the recorder calls it under its queue lock, or owns it alone
// once it has taken it for a batch. Bounds nothing: records grow until the
// next batch, keyed items with the number of distinct keys.
class MetricsQueue {
 public:
  using HistogramConfigs = absl::flat_hash_map<int64_t, Histogram>;
  using StatisticOptions = absl::flat_hash_map<int64_t, KllQuantileOptions>;

  // `histogram_configs`: the prototype histogram (its buckets) per event
  // code, copied into each new histogram of that code.
  explicit MetricsQueue(HistogramConfigs histogram_configs);

  MetricsQueue(const MetricsQueue&) = delete;
  MetricsQueue& operator=(const MetricsQueue&) = delete;

  // Counts `value` in the histogram of {code, 0, details}, made on first
  // use from the code's prototype or without buckets. True when the value
  // was counted; the entry stays either way.
  bool AddHistogramValue(int64_t code, int64_t value,
                         std::optional<RecordDetails> details);

  // Adds `value` to the statistic of {code, 0, details}, made on first use
  // with the code's options or the default ones.
  void AddStatisticValue(int64_t code, int64_t value,
                         std::optional<RecordDetails> details);

  // Merges `statistics` into the statistic of {code, 0, details}, made on
  // first use with the code's options or those of the message's sketch
  // state. Fails, leaving the queue as it was, when the state yields no
  // options or a sketch; fails, erasing the key's whole entry, when the
  // merge fails.
  absl::Status AddStatistics(int64_t code, const StatisticsProto& statistics,
                             std::optional<RecordDetails> details);

  // Stores the first record of a code; later ones add their count and move
  // the end sequence number and steady end forward.
  void AddHighFrequencyEvent(DurationRecord record);
  // The same under {code, descriptor, details}; the descriptor must be set.
  void AddHighFrequencyDescriptorEvent(DurationRecord record);

  // True when nothing but histograms still flagged empty (if any) is held.
  bool IsEmpty() const;
  // Histograms not flagged empty, instant and duration records, statistics
  // and both kinds of high-frequency entries.
  int64_t ItemCount() const;
  // A queue with copies of the histogram prototypes and statistic options,
  // holding nothing else.
  std::unique_ptr<MetricsQueue> MakeEmptyCopy() const;

  // The recorder appends instant and completed duration records itself, in
  // the order they happen.
  std::deque<PendingRecord>& instant_records() { return instant_records_; }
  const std::deque<PendingRecord>& instant_records() const {
    return instant_records_;
  }
  std::vector<DurationRecord>& duration_records() { return duration_records_; }
  const std::vector<DurationRecord>& duration_records() const {
    return duration_records_;
  }

  const absl::flat_hash_map<MetricKey, Histogram>& histograms() const {
    return histograms_;
  }
  absl::flat_hash_map<MetricKey, StatisticsAggregator>& statistics() {
    return statistics_;
  }
  const absl::flat_hash_map<MetricKey, StatisticsAggregator>& statistics()
      const {
    return statistics_;
  }
  absl::flat_hash_map<int64_t, DurationRecord>& high_frequency_events() {
    return high_frequency_events_;
  }
  const absl::flat_hash_map<int64_t, DurationRecord>& high_frequency_events()
      const {
    return high_frequency_events_;
  }
  absl::flat_hash_map<MetricKey, DurationRecord>&
  high_frequency_descriptor_events() {
    return high_frequency_descriptor_events_;
  }
  const absl::flat_hash_map<MetricKey, DurationRecord>&
  high_frequency_descriptor_events() const {
    return high_frequency_descriptor_events_;
  }

 private:
  // The options a new statistic of `code` is made with, if configured.
  const KllQuantileOptions* ConfiguredOptions(int64_t code) const;

  HistogramConfigs histogram_configs_;
  // Empty at construction; nothing in this library fills it.
  StatisticOptions statistic_options_;
  std::deque<PendingRecord> instant_records_;
  std::vector<DurationRecord> duration_records_;
  absl::flat_hash_map<MetricKey, Histogram> histograms_;
  absl::flat_hash_map<MetricKey, StatisticsAggregator> statistics_;
  absl::flat_hash_map<int64_t, DurationRecord> high_frequency_events_;
  absl::flat_hash_map<MetricKey, DurationRecord>
      high_frequency_descriptor_events_;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_QUEUE_METRICS_QUEUE_H_
