// The desktop record manager: batches hold the session's id, start time and
// invariants and one record per instant record; every other kind of item is
// left out.
#ifndef KEST_METRICS_RECORD_MANAGER_DESKTOP_RECORD_MANAGER_H_
#define KEST_METRICS_RECORD_MANAGER_DESKTOP_RECORD_MANAGER_H_

#include <utility>

#include "metrics/proto/desktop_services_record_batch.pb.h"
#include "metrics/record_manager/record_manager.h"

namespace kest::desktop::libraries::metricsrecorder {

using ::logs_proto_kest_desktop_services::DesktopServicesRecordBatch;
using ::logs_proto_kest_desktop_services::RecordDetails;

// Stateless.
class RecordManager final
    : public games::metricsrecorder::RecordManager<DesktopServicesRecordBatch,
                                                   RecordDetails> {
 public:
  // session_info with both fields always set; session_invariants only when
  // the invariants serialize to something.
  DesktopServicesRecordBatch CreateBatch(
      const games::metricsrecorder::Session& session) override;
  // Appends a record with the code and the time; event_details only when
  // the record has a descriptor, a metric value or details, the details
  // merged last so that their own descriptor and metric value win.
  void AddRecord(const games::metricsrecorder::PendingRecord& record,
                 DesktopServicesRecordBatch* batch) override;
  // The same, moving the details into the batch.
  void AddTakenRecord(games::metricsrecorder::PendingRecord&& record,
                      DesktopServicesRecordBatch* batch) override;

  // Write nothing.
  void AddDurationRecord(const games::metricsrecorder::DurationRecord& record,
                         DesktopServicesRecordBatch* batch) override;
  void AddHistogramRecord(
      const std::pair<games::metricsrecorder::PendingRecord,
                      games::metricsrecorder::Histogram>& record,
      DesktopServicesRecordBatch* batch) override;
  void AddStatisticsRecord(
      const std::pair<games::metricsrecorder::PendingRecord,
                      games::metricsrecorder::StatisticsProto>& record,
      DesktopServicesRecordBatch* batch) override;
  void AddHighFrequencyRecord(
      const games::metricsrecorder::DurationRecord& record,
      DesktopServicesRecordBatch* batch) override;
  void AddGlobalDetails(const RecordDetails& details,
                        DesktopServicesRecordBatch* batch) override;
};

}  // namespace kest::desktop::libraries::metricsrecorder

#endif  // KEST_METRICS_RECORD_MANAGER_DESKTOP_RECORD_MANAGER_H_
