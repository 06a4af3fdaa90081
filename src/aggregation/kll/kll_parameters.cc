// KLL parameter checks and the derivation of k.
#include "aggregation/kll/kll_parameters.h"

#include <cmath>
#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "aggregation/kll/return_if_error.h"
#include "base/status/status.h"

namespace dist_proc {
namespace aggregation {
namespace {

// Turns the accuracy options into a compactor size k, or passes a given k through after a range
// check. DeriveK takes one of three paths, chosen by options.k and then use_fitted_k, and checks
// the inputs of that path before computing with them. A computed k is tested against the limits as
// well, because inputs within their own ranges can still lead to a k outside [kMinK, kMaxK].
constexpr double kFittedExponent = 1.02406713;
constexpr double kFittedFactor = 2.50181113;

absl::Status CheckRange(absl::string_view name, int64_t value, int64_t low,
                        int64_t high) {
  if (value >= low && value <= high) return absl::OkStatus();
  return util::MakeStatus(
      absl::StatusCode::kInvalidArgument,
      absl::StrCat("Provided ", name, ":", value, " but ", name,
                   " needs to be >= ", low, " and <= ", high, "."));
}

bool KInRange(int64_t k) { return k >= kMinK && k <= kMaxK; }

}  // namespace

absl::Status CheckK(int64_t k) { return CheckRange("k", k, kMinK, kMaxK); }

absl::Status CheckInvEps(int64_t inv_eps) {
  return CheckRange("inv_eps", inv_eps, kMinInvEps, kMaxInvEps);
}

absl::Status CheckInvDelta(int64_t inv_delta) {
  return CheckRange("inv_delta", inv_delta, kMinInvDelta, kMaxInvDelta);
}

absl::StatusOr<int32_t> DeriveK(const KllQuantileOptions& options) {
  // A negative k also enters here and is refused by CheckK.
  if (options.k != 0) {
    KLL_RETURN_IF_ERROR(CheckK(options.k));
    return options.k;
  }
  const int64_t inv_eps = options.inv_eps;
  KLL_RETURN_IF_ERROR(CheckInvEps(inv_eps));
  const double eps_term = static_cast<double>(inv_eps);
  if (options.use_fitted_k) {
    // Casting before the range test works because inv_eps is already capped: at 200000000 the
    // formula gives 792622660, which fits int32_t. For inv_eps 100 it gives about 279.5, rounded
    // to 280.
    const int32_t k = static_cast<int32_t>(
        std::round(std::pow(eps_term, kFittedExponent) * kFittedFactor));
    if (!KInRange(k)) {
      return util::MakeStatus(
          absl::StatusCode::kInvalidArgument,
          absl::StrCat("Provided inv_eps (=", inv_eps,
                       ") resulted in either too small or too large compactor "
                       "size (expected at least ",
                       kMinK, "and at most ", kMaxK, " but obtained ", k,
                       "). Please increase or decrease the size of inv_eps."));
    }
    return k;
  }
  const int64_t inv_delta = options.inv_delta;
  KLL_RETURN_IF_ERROR(CheckInvDelta(inv_delta));
  // An inv_delta of at least 2 keeps the inner log2 at 1 or more, so the exponent cannot be
  // negative. For 1000 and 100000 the root is about 4.08, the product 4076 and its log2 11.99, so
  // the exponent is 12 and k is 4096.
  const double exponent = std::round(std::log2(
      std::sqrt(std::log2(static_cast<double>(inv_delta))) * eps_term));
  // The exponent lies between 0 and 30. As 2^29 is 536870912, just above kMaxK, the powers that
  // pass are 4 up to 2^28.
  const int64_t k = int64_t{1} << static_cast<int>(exponent);
  if (!KInRange(k)) {
    return util::MakeStatus(
        absl::StatusCode::kInvalidArgument,
        absl::StrCat("Provided inv_eps (=", inv_eps, ") and inv_delta (=",
                     inv_delta,
                     ") resulted in too small or too large compactor size "
                     "(expected at least ",
                     kMinK, " and at most ", kMaxK, " but obtained ", k,
                     "). Please increase or decrease the size of inv_eps "
                     "and/or inv_delta."));
  }
  return static_cast<int32_t>(k);
}

}  // namespace aggregation
}  // namespace dist_proc
