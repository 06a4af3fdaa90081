// Process-wide index of the legacy flags by the address of their value
// variable, so that code holding only the variable can find its flag.
#ifndef KEST_BASE_INIT_LEGACY_FLAG_TABLE_H_
#define KEST_BASE_INIT_LEGACY_FLAG_TABLE_H_

#include <array>
#include <cstddef>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/init/legacy_flag.h"

namespace murvo {

class LegacyFlagTable {
 public:
  static constexpr size_t kBucketCount = 163;

  // The table of every registered legacy flag.
  static LegacyFlagTable& Global();

  void Add(LegacyFlag* flag);
  // The flag whose value variable is at `current_value`, or null.
  LegacyFlag* Find(const void* current_value) const;

 private:
  static size_t BucketOf(const void* current_value);

  mutable absl::Mutex mutex_;
  std::array<std::vector<LegacyFlag*>, kBucketCount> buckets_
      ABSL_GUARDED_BY(mutex_);
};

// The capacity a full bucket of `size` flags grows to: 1.25 times its size,
// rounded to the nearest whole number, and always room for one more.
size_t GrownBucketCapacity(size_t size);

}  // namespace murvo

#endif  // KEST_BASE_INIT_LEGACY_FLAG_TABLE_H_
