// The items a recorder queues: PendingRecord (an instant record, and the
// record part of histogram and statistics items) and DurationRecord (a
// completed duration or an accumulated high-frequency item).
#ifndef KEST_METRICS_QUEUE_RECORDS_H_
#define KEST_METRICS_QUEUE_RECORDS_H_

#include <cstdint>
#include <optional>

#include "absl/time/time.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"

namespace kest::games::metricsrecorder {

using ::logs_proto_kest_desktop_services::RecordDetails;

struct PendingRecord {
  // Any int64 is accepted.
  int64_t event_code = 0;
  // The recorder's sequence number; replaced by the record's index within
  // the session before the record manager sees it.
  int64_t sequence_number = 0;
  absl::Time event_time;
  std::optional<absl::Duration> since_session_start;
  std::optional<int64_t> event_descriptor;
  std::optional<int64_t> metric_value;
  std::optional<RecordDetails> details;
};

struct DurationRecord {
  int64_t event_code = 0;
  // Of the start (the first occurrence, for high-frequency items).
  int64_t start_sequence_number = 0;
  // Of the end (the latest occurrence).
  int64_t end_sequence_number = 0;
  // 1 for durations; the accumulated count for high-frequency items.
  int64_t count = 0;
  // Of the first occurrence.
  absl::Time event_time;
  std::optional<absl::Duration> since_session_start;
  // Steady time points in nanoseconds: the start (first occurrence) and the
  // end (latest occurrence).
  int64_t steady_start = 0;
  int64_t steady_end = 0;
  std::optional<int64_t> event_descriptor;
  std::optional<RecordDetails> details;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_QUEUE_RECORDS_H_
