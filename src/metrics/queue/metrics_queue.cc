// MetricsQueue: the add operations and the emptiness and count of items.
#include "metrics/queue/metrics_queue.h"

#include <utility>

#include "absl/status/statusor.h"
#include "aggregation/kll/kll_state.h"
#include "base/log/check.h"
#include "base/status/status_builder.h"

namespace kest::games::metricsrecorder {
namespace {

// Folds a later occurrence into the entry of its first one.
void MergeHighFrequency(const DurationRecord& later, DurationRecord* entry) {
  // Only these three fields change; the start values, event time and details stay those of the
  // first record. Counts of 2 and then 3 give 5. The end values are overwritten without a
  // comparison, so records have to be added in the order they happened.
  entry->count += later.count;
  entry->end_sequence_number = later.end_sequence_number;
  entry->steady_end = later.steady_end;
}

// One lookup both finds and creates the entry. A new entry takes the whole record rather than
// being merged into a default one, because merging would lose the record's start values and
// details.
template <typename Map, typename Key>
void AddHighFrequency(Map& map, Key key, DurationRecord record) {
  auto [it, inserted] = map.try_emplace(std::move(key));
  if (inserted) {
    it->second = std::move(record);
  } else {
    MergeHighFrequency(record, &it->second);
  }
}

}  // namespace

MetricsQueue::MetricsQueue(HistogramConfigs histogram_configs)
    : histogram_configs_(std::move(histogram_configs)) {}

bool MetricsQueue::AddHistogramValue(int64_t code, int64_t value,
                                     std::optional<RecordDetails> details) {
  // For a new key this makes a default histogram, which is replaced by the prototype only when the
  // insertion took place. Copying the prototype on every call would wipe the counts gathered so
  // far.
  auto [it, inserted] =
      histograms_.try_emplace(MetricKey{code, 0, std::move(details)});
  if (inserted) {
    // Prototypes are looked up by code alone, so histograms of one code with different details
    // share the same bucket layout.
    auto config = histogram_configs_.find(code);
    if (config != histogram_configs_.end()) it->second = config->second;
  }
  return it->second.AddValue(value);
}

void MetricsQueue::AddStatisticValue(int64_t code, int64_t value,
                                     std::optional<RecordDetails> details) {
  MetricKey key{code, 0, std::move(details)};
  // Creating an aggregator can fail, so the key is searched first and an entry is added only once
  // there is an aggregator to put in it.
  auto it = statistics_.find(key);
  if (it == statistics_.end()) {
    const KllQuantileOptions* configured = ConfiguredOptions(code);
    absl::StatusOr<StatisticsAggregator> made = StatisticsAggregator::Create(
        configured != nullptr ? *configured : DefaultStatisticOptions());
    // Only configured options can be refused; the value has nowhere to go.
    if (!made.ok()) return;
    it = statistics_.emplace(std::move(key), *std::move(made)).first;
  }
  it->second.AddValue(value);
}

absl::Status MetricsQueue::AddStatistics(int64_t code,
                                         const StatisticsProto& statistics,
                                         std::optional<RecordDetails> details) {
  // Derived before the map is touched, and even when configured options will take precedence: a
  // state that yields no options is refused for existing keys too.
  absl::StatusOr<KllQuantileOptions> derived =
      dist_proc::aggregation::KllOptionsFromState(statistics.kll_sketch());
  if (!derived.ok()) return util::StatusBuilder(std::move(derived).status());

  MetricKey key{code, 0, std::move(details)};
  auto it = statistics_.find(key);
  if (it == statistics_.end()) {
    const KllQuantileOptions* configured = ConfiguredOptions(code);
    // Options configured for the code win over those derived from the incoming state. Neither
    // matters once the key has an entry, which keeps the options it was made with.
    absl::StatusOr<StatisticsAggregator> made = StatisticsAggregator::Create(
        configured != nullptr ? *configured : *derived);
    if (!made.ok()) return util::StatusBuilder(std::move(made).status());
    it = statistics_.emplace(std::move(key), *std::move(made)).first;
  }
  absl::Status merged = it->second.MergeFromProto(statistics);
  // Erasing also discards what earlier calls gathered under this key, so a caller that gets an
  // error here must not expect the old totals to remain.
  if (!merged.ok()) statistics_.erase(it);
  return merged;
}

void MetricsQueue::AddHighFrequencyEvent(DurationRecord record) {
  // Copied out first because the record is moved in the same call, and the order in which
  // arguments are evaluated is not fixed.
  const int64_t code = record.event_code;
  AddHighFrequency(high_frequency_events_, code, std::move(record));
}

void MetricsQueue::AddHighFrequencyDescriptorEvent(DurationRecord record) {
  CHECK(record.event_descriptor.has_value())
      << "high_frequency_descriptor_event.descriptor.has_value()";
  // The details are copied, not moved, since the stored record keeps its own. The key must be
  // complete before the record is moved below.
  MetricKey key{record.event_code, *record.event_descriptor, record.details};
  AddHighFrequency(high_frequency_descriptor_events_, std::move(key),
                   std::move(record));
}

bool MetricsQueue::IsEmpty() const {
  if (!instant_records_.empty() || !duration_records_.empty() ||
      !statistics_.empty() || !high_frequency_events_.empty() ||
      !high_frequency_descriptor_events_.empty()) {
    return false;
  }
  // Histograms need a closer look than the other containers, since a value that was not counted
  // still leaves an entry behind.
  for (const auto& [key, histogram] : histograms_) {
    if (!histogram.empty()) return false;
  }
  return true;
}

int64_t MetricsQueue::ItemCount() const {
  int64_t count = 0;
  // Uses the same test as IsEmpty(), so the two agree. Every other entry counts as one item,
  // whatever number of occurrences or values it has aggregated.
  for (const auto& [key, histogram] : histograms_) {
    if (!histogram.empty()) ++count;
  }
  return count + static_cast<int64_t>(instant_records_.size() +
                                      duration_records_.size() +
                                      statistics_.size() +
                                      high_frequency_events_.size() +
                                      high_frequency_descriptor_events_.size());
}

std::unique_ptr<MetricsQueue> MetricsQueue::MakeEmptyCopy() const {
  auto copy = std::make_unique<MetricsQueue>(histogram_configs_);
  // The constructor takes only the histogram prototypes, so the statistic options have to be
  // carried over separately.
  copy->statistic_options_ = statistic_options_;
  return copy;
}

// The pointer refers into the map and is valid only until the map changes; callers use it at once.
const KllQuantileOptions* MetricsQueue::ConfiguredOptions(int64_t code) const {
  auto it = statistic_options_.find(code);
  return it == statistic_options_.end() ? nullptr : &it->second;
}

}  // namespace kest::games::metricsrecorder
