// Buckets of legacy flags keyed by value address modulo 163.
#include "base/init/legacy_flag_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace murvo {

LegacyFlagTable& LegacyFlagTable::Global() {
  static LegacyFlagTable* const table = new LegacyFlagTable;
  return *table;
}

size_t LegacyFlagTable::BucketOf(const void* current_value) {
  return reinterpret_cast<uintptr_t>(current_value) % kBucketCount;
}

void LegacyFlagTable::Add(LegacyFlag* flag) {
  absl::MutexLock lock(&mutex_);
  std::vector<LegacyFlag*>& bucket = buckets_[BucketOf(flag->current_value())];
  if (bucket.size() == bucket.capacity()) {
    bucket.reserve(bucket.empty() ? 1 : GrownBucketCapacity(bucket.size()));
  }
  bucket.push_back(flag);
}

LegacyFlag* LegacyFlagTable::Find(const void* current_value) const {
  absl::MutexLock lock(&mutex_);
  for (LegacyFlag* flag : buckets_[BucketOf(current_value)]) {
    if (flag->current_value() == current_value) return flag;
  }
  return nullptr;
}

// Plain rounding of 1.25 times leaves a bucket of one at one; such a bucket
// still grows by one.
size_t GrownBucketCapacity(size_t size) {
  const size_t scaled = static_cast<size_t>(std::lround(size * 1.25));
  return std::max(scaled, size + 1);
}

}  // namespace murvo
