// The KLL sketch's state messages: writing one level in the form its
// encoding chooses, reading and checking a whole state, and the sketch
// options that a state implies.
#ifndef KEST_AGGREGATION_KLL_KLL_STATE_H_
#define KEST_AGGREGATION_KLL_KLL_STATE_H_

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "aggregation/kll/kll_quantile_options.h"
#include "aggregation/ops/default_ops.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/proto/kll_quantiles.pb.h"

namespace dist_proc {
namespace aggregation {

// Writes the ascending `sorted` level into `compactor` in the form that
// `compactor_encoding` (a KllCompactorEncoding) chooses.
void WriteKllCompactor(absl::Span<const int64_t> sorted,
                       int32_t compactor_encoding,
                       KllQuantilesStateProto::Compactor* compactor);

// What ReadKllState takes from a state.
struct KllStateContents {
  int64_t inv_eps = 0;
  int32_t k = 0;
  int64_t min = 0;
  int64_t max = 0;
  std::vector<std::vector<int64_t>> levels;
  int64_t sampled_item = 0;
  int64_t sampled_weight = 0;
  int32_t log_capacity = 0;
};

// The most values that a state with `k` and `num_levels` compactors can
// hold: the sum of the capacities of its levels, each counted as at least 3.
int64_t KllStateCapacity(int32_t k, int num_levels);

// Reads and checks a KLL state. A state with num_values 0 is accepted
// without reading its compactors and leaves `*contents` as it was. Every
// refusal is INVALID_ARGUMENT; the values decoded are bounded by
// KllStateCapacity and each run length by 4 * k.
absl::Status ReadKllState(const AggregatorStateProto& state,
                          const DefaultOps<int64_t>& ops,
                          KllStateContents* contents);

// Options that rebuild a sketch like the one that wrote `state`: its inv_eps
// and k (unchecked), inv_delta 100000, and the encoding that its first
// compactor's form implies.
absl::StatusOr<KllQuantileOptions> KllOptionsFromState(
    const AggregatorStateProto& state);

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_KLL_STATE_H_
