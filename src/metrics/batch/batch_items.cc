// Records of histograms and statistics, and the session's record indexes.
#include "metrics/batch/batch_items.h"

#include <algorithm>
#include <functional>

#include "absl/status/statusor.h"

namespace kest::games::metricsrecorder {
namespace {

// Turns a taken queue into the parts of one batch and then renumbers them. Each histogram or
// statistic worth sending gets a record stamped with a new sequence number, and the queue is
// stored beside these records. Index assignment then walks the queue's records and the new ones
// together, overwriting sequence numbers in place, so it must run after the items are made and
// once per batch.
PendingRecord StampedRecord(const MetricKey& key, const RecordStamps& stamps) {
  PendingRecord record;
  record.event_code = key.event_code;
  record.sequence_number = stamps.next_sequence_number();
  record.event_time = stamps.clock->TimeNow();
  record.since_session_start = tarno::util::SteadyTimeDifference(
      stamps.steady_clock->SteadyNow(), stamps.session->steady_start());
  record.details = key.details;
  return record;
}

// Calls `visit` on every sequence number field of the items.
template <typename Visit>
void ForEachSequenceNumber(BatchItems& items, Visit visit) {
  // The visiting order must be the same on each walk, because the direct path of index assignment
  // judges the order in one walk and hands out indexes in the next.
  MetricsQueue& queue = *items.queue;
  for (PendingRecord& record : queue.instant_records()) {
    visit(record.sequence_number);
  }
  auto visit_duration = [&](DurationRecord& record) {
    visit(record.start_sequence_number);
    visit(record.end_sequence_number);
  };
  for (DurationRecord& record : queue.duration_records()) visit_duration(record);
  for (auto& [code, record] : queue.high_frequency_events()) {
    visit_duration(record);
  }
  for (auto& [key, record] : queue.high_frequency_descriptor_events()) {
    visit_duration(record);
  }
  for (auto& [record, histogram] : items.histogram_records) {
    visit(record.sequence_number);
  }
  for (auto& [record, statistics] : items.statistics_records) {
    visit(record.sequence_number);
  }
}

}  // namespace

BatchItems MakeBatchItems(std::unique_ptr<MetricsQueue> taken,
                          const RecordStamps& stamps) {
  BatchItems items;
  for (const auto& [key, histogram] : taken->histograms()) {
    // Skipped before stamping, so an empty histogram uses up no sequence number.
    if (histogram.empty()) continue;
    items.histogram_records.emplace_back(StampedRecord(key, stamps), histogram);
  }
  for (auto& [key, aggregator] : taken->statistics()) {
    if (aggregator.count() <= 0) continue;
    // Written out before stamping, so a statistic that fails here leaves no gap in the sequence
    // numbers.
    absl::StatusOr<StatisticsProto> statistics = aggregator.ToProto();
    if (!statistics.ok()) continue;
    items.statistics_records.emplace_back(StampedRecord(key, stamps),
                                          *std::move(statistics));
  }
  // Moved last, because both loops above still read through `taken`.
  items.queue = std::move(taken);
  return items;
}

void AssignRecordIndexes(Session& session, BatchItems& items) {
  std::vector<int64_t> numbers;
  ForEachSequenceNumber(items, [&](int64_t& number) { numbers.push_back(number); });

  // Usually the numbers come strictly ascending already (instant records
  // alone, in the order they were added): each takes the next index in turn.
  if (std::adjacent_find(numbers.begin(), numbers.end(),
                         std::greater_equal<int64_t>()) == numbers.end()) {
    // Equal neighbours such as {7, 7} do not get here, since each field would draw its own index.
    // An empty list does, and draws none.
    ForEachSequenceNumber(items,
                          [&](int64_t& number) { number = session.NextRecordIndex(); });
    return;
  }

  // Otherwise walk them sorted, equal numbers sharing one index.
  std::sort(numbers.begin(), numbers.end());
  // With {9, 5, 3, 7, 9} this leaves {3, 5, 7, 9}. If the session's next index is 1, they get 1 to
  // 4, and both fields holding 9 become 4.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<int64_t> indexes;
  indexes.reserve(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    indexes.push_back(session.NextRecordIndex());
  }
  ForEachSequenceNumber(items, [&](int64_t& number) {
    // The search finds an exact match, because each visited number was collected above and is
    // overwritten only after its lookup.
    auto at = std::lower_bound(numbers.begin(), numbers.end(), number);
    number = indexes[static_cast<size_t>(at - numbers.begin())];
  });
}

}  // namespace kest::games::metricsrecorder
