// RateLimiter: the per-event-code limit of one batch, shared by every kind of
// item, and the report of each item it drops.
#ifndef KEST_METRICS_QUEUE_RATE_LIMITER_H_
#define KEST_METRICS_QUEUE_RATE_LIMITER_H_

#include <cstdint>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/functional/function_ref.h"
#include "metrics/queue/metrics_recorder_options.h"
#include "metrics/queue/records.h"

namespace kest::games::metricsrecorder {

// One per batch: the counts start at zero for every batch.
class RateLimiter {
 public:
  // The recorder's AddHighFrequencyDescriptorEvent (code, descriptor,
  // details, count); it queues into the recorder's current queue, so a
  // report belongs to the next batch.
  using AddHighFrequencyDescriptorEventFn =
      absl::FunctionRef<void(int64_t code, int64_t descriptor,
                             std::optional<RecordDetails> details,
                             int64_t count)>;

  // `add_high_frequency_descriptor_event` must outlive the limiter.
  RateLimiter(const MetricsRecorderOptions& options,
              AddHighFrequencyDescriptorEventFn add_high_frequency_descriptor_event);

  // Counts the item under its event code; true (drop it) once the code's
  // count passes the limit. Each drop is reported as the rate-limit code
  // with the dropped code as descriptor and count 1, except a dropped
  // report of that code about itself. A limit of 0 drops nothing and counts
  // nothing.
  bool ShouldDrop(const PendingRecord& record);
  bool ShouldDrop(const DurationRecord& record);

 private:
  bool ShouldDrop(int64_t event_code,
                  const std::optional<int64_t>& event_descriptor);

  const int64_t limit_;
  const std::optional<int64_t> rate_limit_exceeded_event_code_;
  AddHighFrequencyDescriptorEventFn add_high_frequency_descriptor_event_;
  absl::flat_hash_map<int64_t, int64_t> counts_;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_QUEUE_RATE_LIMITER_H_
