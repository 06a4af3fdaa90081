// Sorting one level of the KLL compactor stack. A level above the bottom is
// a concatenation of ascending runs (each compaction appends one), so its
// runs are merged; a level of many short runs is radix sorted.
#ifndef KEST_AGGREGATION_KLL_KLL_LEVEL_SORT_H_
#define KEST_AGGREGATION_KLL_KLL_LEVEL_SORT_H_

#include <cstdint>
#include <memory>

#include "absl/types/span.h"

namespace dist_proc {
namespace aggregation {

// Sorts `values` ascending into `values` itself or into `*buffer`, which it
// then allocates; returns the sorted values. Saves the copy back when the
// sorted level is only read.
absl::Span<const int64_t> SortLevelInto(absl::Span<int64_t> values,
                                        std::unique_ptr<int64_t[]>* buffer);

// Sorts `values` ascending in place. The order of int64 values is total and
// equal values are indistinguishable, so the result is the one any sort
// gives.
void SortLevel(absl::Span<int64_t> values);

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_KLL_LEVEL_SORT_H_
