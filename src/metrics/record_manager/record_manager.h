// RecordManager: decides what a batch message holds, given the batch's
// session and each item of a taken queue that the rate limiter kept.
#ifndef KEST_METRICS_RECORD_MANAGER_RECORD_MANAGER_H_
#define KEST_METRICS_RECORD_MANAGER_RECORD_MANAGER_H_

#include <utility>

#include "metrics/proto/statistics.pb.h"
#include "metrics/queue/records.h"
#include "metrics/session/session.h"
#include "metrics/stats/histogram.h"

namespace kest::games::metricsrecorder {

// Items arrive with their sequence numbers replaced by the session's record
// indexes. Called by batch building only, one batch per call.
template <typename Batch, typename Details>
class RecordManager {
 public:
  virtual ~RecordManager() = default;

  // A new batch for `session`.
  virtual Batch CreateBatch(const Session& session) = 0;
  virtual void AddRecord(const PendingRecord& record, Batch* batch) = 0;
  virtual void AddDurationRecord(const DurationRecord& record,
                                 Batch* batch) = 0;
  virtual void AddHistogramRecord(
      const std::pair<PendingRecord, Histogram>& record, Batch* batch) = 0;
  virtual void AddStatisticsRecord(
      const std::pair<PendingRecord, StatisticsProto>& record,
      Batch* batch) = 0;
  // Both kinds of high-frequency item.
  virtual void AddHighFrequencyRecord(const DurationRecord& record,
                                      Batch* batch) = 0;
  // The recorder's details for the whole batch.
  virtual void AddGlobalDetails(const Details& details, Batch* batch) = 0;

  // AddRecord for a record that batch building no longer needs, whose
  // details the manager may take over instead of copying; the batch comes
  // out the same.
  virtual void AddTakenRecord(PendingRecord&& record, Batch* batch) {
    AddRecord(record, batch);
  }
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_RECORD_MANAGER_RECORD_MANAGER_H_
