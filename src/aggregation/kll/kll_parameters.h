// Checks of the KLL sketch's parameters and the derivation of k from the
// accuracy parameters.
#ifndef KEST_AGGREGATION_KLL_KLL_PARAMETERS_H_
#define KEST_AGGREGATION_KLL_KLL_PARAMETERS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "aggregation/kll/kll_quantile_options.h"

namespace dist_proc {
namespace aggregation {

inline constexpr int32_t kMinK = 3;
inline constexpr int32_t kMaxK = 536870908;
inline constexpr int64_t kMinInvEps = 1;
inline constexpr int64_t kMaxInvEps = 200000000;
inline constexpr int64_t kMinInvDelta = 2;
inline constexpr int64_t kMaxInvDelta = 2000000000;

// OK or INVALID_ARGUMENT naming the value and its range.
absl::Status CheckK(int64_t k);
absl::Status CheckInvEps(int64_t inv_eps);
absl::Status CheckInvDelta(int64_t inv_delta);

// The options' k when it is not 0 (checked); otherwise
// round(inv_eps^1.02406713 * 2.50181113) with use_fitted_k, else
// 2^round(log2(sqrt(log2(inv_delta)) * inv_eps)); INVALID_ARGUMENT for
// parameters out of range or a derived k outside [3, 536870908].
absl::StatusOr<int32_t> DeriveK(const KllQuantileOptions& options);

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_KLL_PARAMETERS_H_
