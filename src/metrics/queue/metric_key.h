// MetricKey: the key of the queue's histograms, statistics and
// high-frequency descriptor events: an event code, a descriptor and
// optional details compared by their bytes.
#ifndef KEST_METRICS_QUEUE_METRIC_KEY_H_
#define KEST_METRICS_QUEUE_METRIC_KEY_H_

#include <cstdint>
#include <optional>
#include <utility>

#include "metrics/hashing/message_hash.h"
#include "metrics/queue/records.h"

namespace kest::games::metricsrecorder {

// Present but empty details differ from absent ones.
struct MetricKey {
  int64_t event_code = 0;
  // 0 in histogram and statistics keys.
  int64_t event_descriptor = 0;
  std::optional<RecordDetails> details;

  template <typename H>
  friend H AbslHashValue(H state, const MetricKey& key) {
    state = H::combine(std::move(state), key.event_code, key.event_descriptor);
    if (key.details.has_value()) {
      state = H::combine(std::move(state), MessageHash(*key.details));
    }
    return state;
  }

  friend bool operator==(const MetricKey& a, const MetricKey& b) {
    if (a.event_code != b.event_code ||
        a.event_descriptor != b.event_descriptor ||
        a.details.has_value() != b.details.has_value()) {
      return false;
    }
    return !a.details.has_value() || MessageEquals(*a.details, *b.details);
  }
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_QUEUE_METRIC_KEY_H_
