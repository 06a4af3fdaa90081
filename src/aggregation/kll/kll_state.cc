// Writing and reading the KLL sketch's state messages.
#include "aggregation/kll/kll_state.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "aggregation/kll/kll_compactor_coding.h"
#include "aggregation/kll/kll_level_capacity.h"
#include "aggregation/kll/kll_parameters.h"
#include "aggregation/kll/kll_quantile_impl.h"
#include "aggregation/kll/return_if_error.h"
#include "base/status/status.h"

namespace dist_proc {
namespace aggregation {
namespace {

using Compactor = KllQuantilesStateProto::Compactor;

// KllOptionsFromState reports this as inv_delta for any state, since it takes only inv_eps, k and
// the encoding from the message.
constexpr int64_t kStateInvDelta = 100000;
// The longest run accepted in the run-length form is this times k, so 12 for k 3. It limits one
// run; ValueBudget separately limits the values of all levels together.
constexpr int kMaxRunLengthPerK = 4;

// Puts every refusal of the reading helpers under one status code, so callers tell refusals apart
// only by message.
absl::Status InvalidArgument(absl::string_view message) {
  return util::MakeStatus(absl::StatusCode::kInvalidArgument, message);
}

// Decodes exactly one value from all of `bytes`.
bool DecodeWhole(const DefaultOps<int64_t>& ops, absl::string_view bytes,
                 int64_t* value) {
  // Comparing with the full size refuses both a value cut short, such as the byte 80, and one with
  // bytes left over, such as 0101, where the first byte alone would decode.
  return ops.Decode(bytes, value) == static_cast<int>(bytes.size());
}

// Only ever moves the bounds outward, so `min` and `max` must hold real bounds beforehand;
// ReadKllState seeds them with the state's own min and max.
void Widen(int64_t value, int64_t* min, int64_t* max) {
  *min = std::min(*min, value);
  *max = std::max(*max, value);
}

// Each value is a separate byte string here, so it is decoded and charged to the budget one by
// one. `budget` is shared by all compactors of a state and carries over from level to level.
absl::Status ReadOtherValues(const Compactor::NonPackableValues& other,
                             const DefaultOps<int64_t>& ops,
                             ValueBudget* budget, std::vector<int64_t>* level) {
  for (const std::string& bytes : other.values()) {
    // Tested before the decode and the append, so a state may fill the capacity exactly: with
    // capacity 3 the third value is accepted and the fourth refused.
    if (budget->used >= budget->capacity) {
      return ValueBudgetExceededError(*budget);
    }
    int64_t value = 0;
    if (!DecodeWhole(ops, bytes, &value)) {
      return InvalidArgument("Error while parsing other_values in compactors.");
    }
    // ReadKllState also relies on this count, taking 0 after the last compactor to mean that every
    // level is empty.
    ++budget->used;
    level->push_back(value);
  }
  return absl::OkStatus();
}

// Decodes one compactor into `level` and widens the bounds by its values.
absl::Status ReadCompactor(const Compactor& compactor, int32_t k,
                           const DefaultOps<int64_t>& ops, ValueBudget* budget,
                           std::vector<int64_t>* level, int64_t* min,
                           int64_t* max) {
  // Set for the forms that store gaps from the previous value and so decode in ascending order,
  // which makes the first and last values the extremes. The other two forms are not checked for
  // order here, so all of their values are scanned.
  bool ordered = false;
  switch (compactor.compactor_values_case()) {
    case Compactor::kPackedValues:
      KLL_RETURN_IF_ERROR(
          DecodePackedValues(compactor.packed_values(), budget, level));
      break;
    case Compactor::kDiffEncodedPackedValues:
      KLL_RETURN_IF_ERROR(DecodeDiffValues(
          compactor.diff_encoded_packed_values(), budget, level));
      ordered = true;
      break;
    case Compactor::kDiffEncodedPackedValuesWithRlePreference:
      KLL_RETURN_IF_ERROR(DecodeDiffValues(
          compactor.diff_encoded_packed_values_with_rle_preference(), budget,
          level));
      ordered = true;
      break;
    case Compactor::kOtherValues:
      KLL_RETURN_IF_ERROR(
          ReadOtherValues(compactor.other_values(), ops, budget, level));
      break;
    case Compactor::kDeltaRunLengthEncodedValues:
      KLL_RETURN_IF_ERROR(DecodeRunLengthValues(
          compactor.delta_run_length_encoded_values(),
          kMaxRunLengthPerK * int64_t{k}, budget, level));
      ordered = true;
      break;
    // Reached when no form is set at all. An empty level must still name its form, so a bare
    // compactor is refused rather than read as empty.
    default:
      return InvalidArgument("Unsupported compactor encountered.");
  }
  // Must come before front() and back(), which are undefined on an empty vector. An empty level
  // leaves the bounds alone.
  if (level->empty()) return absl::OkStatus();
  if (ordered) {
    Widen(level->front(), min, max);
    Widen(level->back(), min, max);
  } else {
    for (int64_t value : *level) Widen(value, min, max);
  }
  return absl::OkStatus();
}

// Splits log_capacity three ways: 1 to 62 allows a weight up to 2^log_capacity, 0 means no sampler
// and demands weight 0, and anything else is refused whatever the weight.
absl::Status CheckSampler(int32_t log_capacity, int64_t weight) {
  if (log_capacity != 0 && log_capacity >= 1 &&
      log_capacity <= KllQuantileImpl::kMaxLevels) {
    // The branch keeps the shift within 1 to 62, so the result fits a signed 64-bit integer; a log
    // capacity of 3 gives 8. The one being shifted has to be 64 bits wide for the larger shifts.
    const int64_t capacity = int64_t{1} << log_capacity;
    if (weight < 0 || weight > capacity) {
      return InvalidArgument(absl::StrCat(
          "Invalid sampler weight. Must be in [0, ", capacity, "] but was ",
          weight));
    }
  } else if (log_capacity < 0 || log_capacity > KllQuantileImpl::kMaxLevels) {
    return InvalidArgument(absl::StrCat(
        "Invalid sampler log capacity. Must be in [0, 62] but was ",
        log_capacity));
  } else if (weight != 0) {
    return InvalidArgument(
        "Sampler is not initialized but sampled_weight is not zero.");
  }
  return absl::OkStatus();
}

// Widens contents->min and contents->max by the sampled item, so both must be set before the call.
// It writes fields before CheckSampler has passed them, so on an error `contents` is partly filled
// and must be discarded.
absl::Status ReadSampler(const KllQuantilesStateProto::Sampler& sampler,
                         const DefaultOps<int64_t>& ops,
                         KllStateContents* contents) {
  // Presence of the item decides, not its weight: an item of weight 0 is still decoded and still
  // widens the bounds. Without an item, a weight explicitly set to 0 is accepted like an absent
  // one.
  if (sampler.has_sampled_item()) {
    int64_t item = 0;
    if (!DecodeWhole(ops, sampler.sampled_item(), &item)) {
      return InvalidArgument("Error while parsing sampled item.");
    }
    contents->sampled_item = item;
    Widen(item, &contents->min, &contents->max);
  } else if (sampler.has_sampled_weight() && sampler.sampled_weight() != 0) {
    return InvalidArgument(
        "Sampler has no sampled item but sampled_weight is set.");
  }
  contents->sampled_weight = sampler.sampled_weight();
  contents->log_capacity = sampler.log_capacity();
  KLL_RETURN_IF_ERROR(
      CheckSampler(contents->log_capacity, contents->sampled_weight));
  return absl::OkStatus();
}

// Whether a sketch with values counted can hold none in its levels. Values
// leave the levels only by compaction, and a compaction keeps at least one
// of two or more values, so the last value can go only when a level of one
// value is compacted. The scan that compacts full levels stops before the
// sketch runs out of values (it runs only while at least three are held),
// so that level was retired into the sampler: the sketch then has a sampler
// of log capacity L >= 1 and, the retired level having been compacted into
// the level above it, more than L levels. The sampler itself is checked by
// CheckSampler.
bool CanHoldNoValue(const KllQuantilesStateProto::Sampler& sampler,
                    int num_levels) {
  // With log capacity 2, three levels pass and two do not. The log capacity has not been
  // range-checked yet, but num_levels is at most 62 by now, so an oversized one fails the
  // comparison.
  return sampler.log_capacity() >= 1 && sampler.log_capacity() < num_levels;
}

}  // namespace

// The order matters because the gap forms store differences: 1, 1, 300 becomes 1, 0, 299. Every
// branch selects a form even when `sorted` is empty, as ReadCompactor refuses a compactor without
// one.
void WriteKllCompactor(absl::Span<const int64_t> sorted,
                       int32_t compactor_encoding, Compactor* compactor) {
  switch (compactor_encoding) {
    case kPackedValues:
      EncodePackedValues(sorted, compactor->mutable_packed_values());
      break;
    case kDiffEncodedPackedValues:
      EncodeDiffValues(sorted, compactor->mutable_diff_encoded_packed_values());
      break;
    case kRlePreferred:
      // Decided level by level, so one sketch may write both forms. The fallback uses its own
      // field rather than the plain diff field, which lets KllOptionsFromState recover the
      // run-length preference from either.
      if (PrefersRunLength(sorted)) {
        EncodeRunLengthValues(
            sorted, compactor->mutable_delta_run_length_encoded_values());
      } else {
        EncodeDiffValues(
            sorted,
            compactor->mutable_diff_encoded_packed_values_with_rle_preference());
      }
      break;
    default: {
      // Taken before the loop so that an empty level still selects this form. Encoding numbers
      // that are not known land here too.
      Compactor::NonPackableValues* other = compactor->mutable_other_values();
      for (int64_t value : sorted) {
        internal::EncodeInt64(value, other->add_values());
      }
      break;
    }
  }
}

int64_t KllStateCapacity(int32_t k, int num_levels) {
  int64_t capacity = 0;
  for (int depth = 0; depth < num_levels; ++depth) {
    // For k 4096 and three levels this adds 4096, 2731 and 1821. For k 3 the deeper levels would
    // fall below 3 and are raised to it, so three levels give 9.
    capacity += std::max(LevelCapacity(k, depth), kMinLevelCapacity);
  }
  return capacity;
}

// The checks run in dependency order: k and the number of levels are validated before they size
// the budget and the vectors, and the bounds are decoded before the levels widen them.
absl::Status ReadKllState(const AggregatorStateProto& state,
                          const DefaultOps<int64_t>& ops,
                          KllStateContents* contents) {
  if (state.type() != KLL_QUANTILES ||
      !state.HasExtension(KllQuantilesStateProto::kll_quantiles_state)) {
    return InvalidArgument("No kll quantiles state in proto.");
  }
  const int64_t num_values = state.num_values();
  // Comes before every check of the extension's fields, so a zero count is accepted even with an
  // invalid k or a compactor without a form.
  if (num_values == 0) return absl::OkStatus();
  if (num_values < 0) {
    return InvalidArgument(absl::StrCat(
        "Invalid num_values found in proto. Expected num_values to be "
        "non-negative but found: ",
        num_values));
  }
  const KllQuantilesStateProto& kll =
      state.GetExtension(KllQuantilesStateProto::kll_quantiles_state);
  const int64_t inv_eps = kll.inv_eps();
  if (inv_eps < kMinInvEps) {
    return InvalidArgument(absl::StrCat(
        "Invalid approximation precision (epsilon) found in proto. inv_eps "
        "found in proto: ",
        inv_eps, " but inv_eps needs to be >= ", kMinInvEps, "."));
  }
  const int32_t k = kll.k();
  // KllStateCapacity and the run-length limit are both computed from k, so it has to be in range
  // before any compactor is read.
  KLL_RETURN_IF_ERROR(CheckK(k));
  // The bounds cannot be recomputed from the levels, because compaction may have dropped the
  // smallest or largest value.
  if (!kll.has_min()) return InvalidArgument("No min found in non-empty proto.");
  if (!kll.has_max()) return InvalidArgument("No max in non-empty proto.");
  int64_t min = 0;
  if (!DecodeWhole(ops, kll.min(), &min)) {
    return InvalidArgument("Error while parsing min.");
  }
  int64_t max = 0;
  if (!DecodeWhole(ops, kll.max(), &max)) {
    return InvalidArgument("Error while parsing max.");
  }
  const int num_levels = kll.compactors_size();
  if (num_levels > KllQuantileImpl::kMaxLevels) {
    return InvalidArgument(absl::StrCat("Expected at most ",
                                        KllQuantileImpl::kMaxLevels,
                                        " compactor levels in proto but found ",
                                        num_levels));
  }

  // Everything is decoded into locals first: a refused state changes nothing.
  std::vector<std::vector<int64_t>> levels(num_levels);
  // One budget covers the whole state, so a level may exceed its own capacity as long as the total
  // stays within the sum.
  ValueBudget budget{KllStateCapacity(k, num_levels), 0};
  for (int i = 0; i < num_levels; ++i) {
    KLL_RETURN_IF_ERROR(ReadCompactor(kll.compactors(i), k, ops, &budget,
                                      &levels[i], &min, &max));
  }
  if (budget.used == 0 && !CanHoldNoValue(kll.sampler(), num_levels)) {
    return InvalidArgument(absl::StrCat(
        "All compactors in the provided proto are empty but num_values was: ",
        num_values, ". Expected num_values to be 0."));
  }
  KllStateContents read;
  read.inv_eps = inv_eps;
  read.k = k;
  read.min = min;
  read.max = max;
  // Needs read.min and read.max assigned above. It also completes the empty-levels case, since
  // CanHoldNoValue looks only at the log capacity and leaves the item and weight to this call.
  KLL_RETURN_IF_ERROR(ReadSampler(kll.sampler(), ops, &read));
  read.levels = std::move(levels);
  *contents = std::move(read);
  return absl::OkStatus();
}

absl::StatusOr<KllQuantileOptions> KllOptionsFromState(
    const AggregatorStateProto& state) {
  if (state.type() != KLL_QUANTILES) {
    return util::MakeStatus(
        absl::StatusCode::kInvalidArgument,
        absl::StrCat("Aggregator is of type ",
                     AggregatorType_Name(state.type()),
                     "; expected KLL_QUANTILES"));
  }
  if (!state.HasExtension(KllQuantilesStateProto::kll_quantiles_state)) {
    return util::MakeStatus(
        absl::StatusCode::kInvalidArgument,
        "AggregatorStateProto missing kll_quantiles_state extension");
  }
  const KllQuantilesStateProto& kll =
      state.GetExtension(KllQuantilesStateProto::kll_quantiles_state);
  KllQuantileOptions options;
  options.inv_eps = kll.inv_eps();
  options.k = kll.k();
  options.inv_delta = kStateInvDelta;
  options.use_fitted_k = false;
  // Stands when there is no compactor, when the first has no form, and when it is packed.
  options.compactor_encoding = kPackedValues;
  if (kll.compactors_size() > 0) {
    switch (kll.compactors(0).compactor_values_case()) {
      case Compactor::kDiffEncodedPackedValues:
        options.compactor_encoding = kDiffEncodedPackedValues;
        break;
      // The writer has no separate option to recover here: a sketch rebuilt from individually
      // stored values will write the packed form.
      case Compactor::kOtherValues:
        options.compactor_encoding = kPackedValues;
        break;
      case Compactor::kDeltaRunLengthEncodedValues:
      case Compactor::kDiffEncodedPackedValuesWithRlePreference:
        options.compactor_encoding = kRlePreferred;
        break;
      default:
        break;
    }
  }
  return options;
}

}  // namespace aggregation
}  // namespace dist_proc
