// The steps that turn a taken queue into the items of one batch: records for
// its histograms and statistics, the session's record indexes, and the
// hand-over of what the rate limiter keeps to the record manager.
#ifndef KEST_METRICS_BATCH_BATCH_ITEMS_H_
#define KEST_METRICS_BATCH_BATCH_ITEMS_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "base/time/clock.h"
#include "base/time/steady_clock.h"
#include "metrics/proto/statistics.pb.h"
#include "metrics/queue/metrics_queue.h"
#include "metrics/queue/rate_limiter.h"
#include "metrics/queue/records.h"
#include "metrics/record_manager/record_manager.h"
#include "metrics/session/session.h"
#include "metrics/stats/histogram.h"

namespace kest::games::metricsrecorder {

// What a record made while a batch is built is stamped with: the
// recorder's next sequence number, its clock's time, and the steady time
// since the batch's session started. Refers to all of them: each must
// outlive the stamps (a named callable, not a temporary).
struct RecordStamps {
  absl::FunctionRef<int64_t()> next_sequence_number;
  absl::Clock* clock;
  tarno::util::SteadyClock* steady_clock;
  const Session* session;
};

// A queue taken for one batch, owned by the batch building alone, with the
// records made from its histograms and statistics.
struct BatchItems {
  std::unique_ptr<MetricsQueue> queue;
  std::vector<std::pair<PendingRecord, Histogram>> histogram_records;
  std::vector<std::pair<PendingRecord, StatisticsProto>> statistics_records;
};

// One stamped record per histogram not flagged empty and per statistic with
// a count above 0, with its key's code and details; a statistic whose
// state cannot be written is left out without a report.
BatchItems MakeBatchItems(std::unique_ptr<MetricsQueue> taken,
                          const RecordStamps& stamps);

// Replaces every sequence number of the items (both ends of duration and
// high-frequency items) by the session's next record index, handed out in
// ascending order of the sequence numbers; equal numbers share an index.
void AssignRecordIndexes(Session& session, BatchItems& items);

// Passes the items through `limiter` in batch order (instant records,
// duration records, high-frequency events, high-frequency descriptor
// events, histogram records, statistics records) and hands each kept one to
// `manager`. Instant records are handed over for good (their details may be
// moved out); the rest stays as it was.
template <typename Batch, typename Details>
void WriteBatchItems(BatchItems& items, RateLimiter& limiter,
                     RecordManager<Batch, Details>& manager, Batch* batch) {
  MetricsQueue& queue = *items.queue;
  for (PendingRecord& record : queue.instant_records()) {
    if (!limiter.ShouldDrop(record)) {
      manager.AddTakenRecord(std::move(record), batch);
    }
  }
  for (const DurationRecord& record : queue.duration_records()) {
    if (!limiter.ShouldDrop(record)) manager.AddDurationRecord(record, batch);
  }
  for (const auto& [code, record] : queue.high_frequency_events()) {
    if (!limiter.ShouldDrop(record)) {
      manager.AddHighFrequencyRecord(record, batch);
    }
  }
  for (const auto& [key, record] : queue.high_frequency_descriptor_events()) {
    if (!limiter.ShouldDrop(record)) {
      manager.AddHighFrequencyRecord(record, batch);
    }
  }
  for (const auto& record : items.histogram_records) {
    if (!limiter.ShouldDrop(record.first)) {
      manager.AddHistogramRecord(record, batch);
    }
  }
  for (const auto& record : items.statistics_records) {
    if (!limiter.ShouldDrop(record.first)) {
      manager.AddStatisticsRecord(record, batch);
    }
  }
}

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_BATCH_BATCH_ITEMS_H_
