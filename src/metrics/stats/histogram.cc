// Histogram: the counting rule.
#include "metrics/stats/histogram.h"

namespace kest::games::metricsrecorder {

// Counts non-negative values by scanning the buckets in order, with the last bucket taking what no
// range holds.
bool Histogram::AddValue(int64_t value) {
  if (value < 0 || buckets_.empty()) return false;
  // Can be cleared before the scan, since every path from here counts the value.
  empty_ = false;
  for (HistogramBucket& bucket : buckets_) {
    if (bucket.lower <= value && value < bucket.upper) {
      ++bucket.count;
      return true;
    }
  }
  ++buckets_.back().count;
  return true;
}

}  // namespace kest::games::metricsrecorder
