// KllQuantileOptions: the parameters of a KLL quantile sketch, and the
// encodings in which its state writes the levels.
#ifndef KEST_AGGREGATION_KLL_KLL_QUANTILE_OPTIONS_H_
#define KEST_AGGREGATION_KLL_KLL_QUANTILE_OPTIONS_H_

#include <cstdint>
#include <optional>

#include "absl/random/bit_gen_ref.h"

namespace dist_proc {
namespace aggregation {

// How a sketch's state writes its levels. Values other than 1, 2 and 3
// behave as kOtherValues.
enum KllCompactorEncoding : int32_t {
  kOtherValues = 0,
  kPackedValues = 1,
  kDiffEncodedPackedValues = 2,
  kRlePreferred = 3,
};

struct KllQuantileOptions {
  // Inverse of the approximation precision; checked only when k is derived,
  // stored in the sketch in every case.
  int64_t inv_eps = 0;
  // Inverse of the second accuracy parameter; used only when k is derived
  // without use_fitted_k.
  int64_t inv_delta = 0;
  // Capacity of the top level; 0 derives it from inv_eps (and inv_delta).
  int32_t k = 0;
  // With k == 0: derive k from inv_eps alone by the fitted formula.
  bool use_fitted_k = false;
  // A caller-owned generator that outlives the sketch; absent: the sketch
  // creates and owns one.
  std::optional<absl::BitGenRef> random_source;
  // A KllCompactorEncoding.
  int32_t compactor_encoding = kOtherValues;
};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_KLL_KLL_QUANTILE_OPTIONS_H_
