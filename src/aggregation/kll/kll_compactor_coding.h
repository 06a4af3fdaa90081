// Byte forms of one KLL level: packed value encodings, differences between
// sorted values, and the run-length form of sorted levels with repetitions;
// with decoders that check the bytes and bound the values they produce.
#ifndef KEST_AGGREGATION_KLL_KLL_COMPACTOR_CODING_H_
#define KEST_AGGREGATION_KLL_KLL_COMPACTOR_CODING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"

namespace dist_proc {
namespace aggregation {

// How many values the decoders of one state may still produce.
struct ValueBudget {
  int64_t capacity = 0;  // the most values the state may hold
  int64_t used = 0;      // values decoded so far
};

// INVALID_ARGUMENT naming the budget's capacity.
absl::Status ValueBudgetExceededError(const ValueBudget& budget);

// Appends the value encoding of every value, in order.
void EncodePackedValues(absl::Span<const int64_t> values, std::string* out);
// Appends the first value's encoding, then each later value minus its
// predecessor as an unsigned 64-bit varint. `sorted` is ascending.
void EncodeDiffValues(absl::Span<const int64_t> sorted, std::string* out);
// True when the run-length form is chosen for the ascending `sorted`: at
// least two values, a span last - first below 2^62, and more adjacent equal
// pairs than half the values.
bool PrefersRunLength(absl::Span<const int64_t> sorted);
// Appends the run-length form of the ascending `sorted`, whose span must be
// below 2^62; nothing for an empty level.
void EncodeRunLengthValues(absl::Span<const int64_t> sorted, std::string* out);

// Decoders: append the values of `bytes` to `level`, counting them in
// `budget`. Malformed bytes give INVALID_ARGUMENT with the form's message,
// more values than the budget allows give ValueBudgetExceededError.
absl::Status DecodePackedValues(absl::string_view bytes, ValueBudget* budget,
                                std::vector<int64_t>* level);
// Refuses a value smaller than its predecessor.
absl::Status DecodeDiffValues(absl::string_view bytes, ValueBudget* budget,
                              std::vector<int64_t>* level);
// Run lengths must lie in [1, `max_run_length`].
absl::Status DecodeRunLengthValues(absl::string_view bytes,
                                   int64_t max_run_length, ValueBudget* budget,
                                   std::vector<int64_t>* level);

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_KLL_COMPACTOR_CODING_H_
