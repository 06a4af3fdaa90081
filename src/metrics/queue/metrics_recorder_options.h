// MetricsRecorderOptions: the per-recorder limits and report codes that batch
// building and shutdown follow.
#ifndef KEST_METRICS_QUEUE_METRICS_RECORDER_OPTIONS_H_
#define KEST_METRICS_QUEUE_METRICS_RECORDER_OPTIONS_H_

#include <cstdint>
#include <optional>

namespace kest::games::metricsrecorder {

struct MetricsRecorderOptions {
  // Items of one event code that one batch carries at most; 0: no limit.
  int64_t max_records_per_event_code = 0;
  // Reported, with the dropped item's code as descriptor, for every item
  // dropped over the limit.
  std::optional<int64_t> rate_limit_exceeded_event_code;
  // Reported at shutdown for each duration still started.
  std::optional<int64_t> unfinished_duration_event_code;
  // Reported at shutdown with the number of items still queued.
  std::optional<int64_t> events_remaining_on_shutdown_event_code;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_QUEUE_METRICS_RECORDER_OPTIONS_H_
