// RateLimiter: counting per event code and reporting drops.
#include "metrics/queue/rate_limiter.h"

namespace kest::games::metricsrecorder {

// Counts items per event code, tells the caller to drop those past the limit, and reports each
// drop through the callback if a report code is set. Instant and duration records share one count
// per code. Nothing in these methods resets the counts, so a fresh limiter is needed to start
// over.
RateLimiter::RateLimiter(
    const MetricsRecorderOptions& options,
    AddHighFrequencyDescriptorEventFn add_high_frequency_descriptor_event)
    : limit_(options.max_records_per_event_code),
      rate_limit_exceeded_event_code_(options.rate_limit_exceeded_event_code),
      add_high_frequency_descriptor_event_(add_high_frequency_descriptor_event) {}

bool RateLimiter::ShouldDrop(const PendingRecord& record) {
  return ShouldDrop(record.event_code, record.event_descriptor);
}

bool RateLimiter::ShouldDrop(const DurationRecord& record) {
  return ShouldDrop(record.event_code, record.event_descriptor);
}

bool RateLimiter::ShouldDrop(int64_t event_code,
                             const std::optional<int64_t>& event_descriptor) {
  if (limit_ == 0) return false;
  int64_t& count = counts_[event_code];
  // Dropped items are counted too, and a duration record adds one whatever its own count. With a
  // limit of 30, the 30th item passes and the 31st is dropped.
  ++count;
  if (count <= limit_) return false;
  if (rate_limit_exceeded_event_code_.has_value()) {
    const int64_t report = *rate_limit_exceeded_event_code_;
    // A dropped report about its own code is not reported again.
    const bool self_report =
        event_code == report && event_descriptor == std::optional(report);
    if (!self_report) {
      add_high_frequency_descriptor_event_(report, event_code, std::nullopt, 1);
    }
  }
  return true;
}

}  // namespace kest::games::metricsrecorder
