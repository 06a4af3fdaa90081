// Hash64: the 64-bit hash of a short byte string that the value operations
// use for values.
#ifndef KEST_AGGREGATION_OPS_HASH64_H_
#define KEST_AGGREGATION_OPS_HASH64_H_

#include <cstdint>

#include "absl/strings/string_view.h"

namespace dist_proc {
namespace aggregation {

// Never 0 or 1. Values hash their 8 little-endian bytes; longer strings than
// 32 bytes are hashed by the same steps.
uint64_t Hash64(absl::string_view bytes);

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_OPS_HASH64_H_
