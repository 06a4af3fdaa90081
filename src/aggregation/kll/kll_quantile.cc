// The KLL quantile sketch as an aggregator: creation, adds, merges of peers
// and of states, and serialization.
#include "aggregation/kll/kll_quantile.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "absl/random/bit_gen_ref.h"
#include "absl/random/random.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "aggregation/kll/kll_parameters.h"
#include "aggregation/kll/kll_state.h"
#include "aggregation/kll/return_if_error.h"
#include "aggregation/ops/value_type_name.h"
#include "aggregation/proto/kll_quantiles.pb.h"
#include "base/log/log.h"
#include "base/status/status.h"

namespace dist_proc {
namespace aggregation {
namespace {

// Keeps a total count, bounds and a value type around impl_, which holds the levels and the
// sampler. Adds and merges first compute the new count with an overflow check, then pass the
// values to impl_ and the bounds with the new count to MergeBounds. The Status methods do the
// work, and their bool counterparts log a failure and return false. A serialized state is parsed
// into a KllStateContents before its sampler and levels are merged. Create is the way in: it
// settles k and the random source before the constructor runs, then calls Reset.
constexpr int64_t kMaxCount = std::numeric_limits<int64_t>::max();

absl::Status IncompatibleValueTypes(absl::string_view other_kind,
                                    int32_t this_type, int32_t other_type) {
  return util::MakeStatus(
      absl::StatusCode::kInvalidArgument,
      absl::StrCat("ValueOps in this and the ", other_kind,
                   " must be compatible. Instead, this aggregator has value "
                   "type ",
                   ValueTypeName(this_type), ", while the ", other_kind,
                   " has value type ", ValueTypeName(other_type)));
}

// Logs a failed status form at ERROR; true for OK.
bool LogFailure(absl::string_view prefix, const absl::Status& status) {
  if (status.ok()) return true;
  LOG(ERROR) << prefix << util::StatusToStringWithoutLocations(status);
  return false;
}

}  // namespace

absl::StatusOr<std::unique_ptr<KLLQuantile>> KLLQuantile::Create(
    const KllQuantileOptions& options) {
  // Refused here so that a negative k gets this message rather than the range message of DeriveK;
  // 0 goes on and asks for k to be derived.
  if (options.k < 0) {
    return util::MakeStatus(absl::StatusCode::kInvalidArgument,
                            "k must be >= 0");
  }
  absl::StatusOr<int32_t> k = DeriveK(options);
  KLL_RETURN_IF_ERROR(k.status());
  // Stays null when the caller supplies a generator. BitGenRef does not own what it refers to, so
  // a supplied generator has to outlive the sketch.
  std::unique_ptr<absl::BitGen> owned_random;
  if (!options.random_source.has_value()) {
    owned_random = std::make_unique<absl::BitGen>();
  }
  // Bound before owned_random is moved into the constructor. Moving the unique_ptr does not move
  // the generator itself, so the reference stays valid.
  const absl::BitGenRef random = options.random_source.has_value()
                                     ? *options.random_source
                                     : absl::BitGenRef(*owned_random);
  std::unique_ptr<KLLQuantile> sketch(
      new KLLQuantile(options.inv_eps, *k, random, std::move(owned_random),
                      options.compactor_encoding));
  // Sets value_type_, which both merge methods compare, so it has to run before the sketch is
  // handed out.
  sketch->Reset();
  return sketch;
}

// Members are initialised in declaration order, whatever the order written here, so ops_ must be
// declared ahead of impl_ to be constructed by the time it is passed.
KLLQuantile::KLLQuantile(int64_t inv_eps, int32_t k, absl::BitGenRef random,
                         std::unique_ptr<absl::BitGen> owned_random,
                         int32_t compactor_encoding)
    : compactor_encoding_(compactor_encoding),
      impl_(inv_eps, k, ops_, random, std::move(owned_random)) {}

KLLQuantile::~KLLQuantile() = default;

// min_ and max_ are left as they were; with a count of 0 they are neither serialized nor merged
// into a peer. compactor_encoding_ also stays, even if a merge has raised it.
void KLLQuantile::Reset() {
  num_values_ = 0;
  impl_.Reset();
  value_type_ = ops_.GetValueType();
}

// Computes the new total without storing it, so a caller can still fail later with num_values_
// unchanged. At the int64_t maximum, adding 1 is refused while adding 0 passes.
absl::StatusOr<int64_t> KLLQuantile::CheckedAddCount(int64_t n) const {
  int64_t sum = 0;
  if (__builtin_add_overflow(num_values_, n, &sum)) {
    return util::MakeStatus(
        absl::StatusCode::kOutOfRange,
        absl::StrCat("Trying to add an item to a KLL instance whose number of "
                     "added items already reached its maximum value: ",
                     kMaxCount));
  }
  return sum;
}

// The bounds and count are updated last, so an error from impl_.Add returns before MergeBounds is
// reached.
absl::Status KLLQuantile::AddValueWithCompaction(int64_t value) {
  absl::StatusOr<int64_t> count = CheckedAddCount(1);
  KLL_RETURN_IF_ERROR(count.status());
  KLL_RETURN_IF_ERROR(impl_.Add(value));
  MergeBounds(value, value, *count);
  return absl::OkStatus();
}

absl::Status KLLQuantile::AddWeightedValueStatus(int64_t value, int weight) {
  // A weight of 0 or less is a successful no-op: AddValue returns true for a weight of -2, and
  // neither count nor bounds change.
  if (weight <= 0) return absl::OkStatus();
  // The count grows by the weight, so one value of weight 3 counts as three added values.
  absl::StatusOr<int64_t> count = CheckedAddCount(weight);
  KLL_RETURN_IF_ERROR(count.status());
  KLL_RETURN_IF_ERROR(impl_.AddWeighted(value, weight));
  MergeBounds(value, value, *count);
  return absl::OkStatus();
}

bool KLLQuantile::AddValueLogged(int64_t value) {
  return LogFailure("", AddValueWithCompaction(value));
}

bool KLLQuantile::AddValue(const int64_t& value, const int& weight) {
  return LogFailure("", AddWeightedValueStatus(value, weight));
}

// The other sketch may be this one: the doubled count is computed before MergeBounds runs, so
// merging a sketch of 5 values into itself gives 10.
absl::Status KLLQuantile::MergeFromAggregatorStatus(const KLLQuantile& other) {
  absl::StatusOr<int64_t> count = CheckedAddCount(other.num_values_);
  KLL_RETURN_IF_ERROR(count.status());
  if (value_type_ != other.value_type_) {
    return IncompatibleValueTypes("other aggregator", value_type_,
                                  other.value_type_);
  }
  // The larger encoding number wins, so 1 merged with 3 gives 3. This happens even if the other
  // sketch is empty.
  compactor_encoding_ = std::max(compactor_encoding_, other.compactor_encoding_);
  // An empty sketch has no meaningful min_ and max_, so it must not reach MergeBounds.
  if (other.num_values_ == 0) return absl::OkStatus();
  MergeBounds(other.min_, other.max_, *count);
  KLL_RETURN_IF_ERROR(impl_.MergeFrom(other.impl_));
  return absl::OkStatus();
}

bool KLLQuantile::MergeFromAggregator(const KLLQuantile& other) {
  return LogFailure("Error merging from aggregator: ",
                    MergeFromAggregatorStatus(other));
}

// The type, the contents, the count and the options are checked before the first change to this
// sketch, so a state refused by one of these checks leaves it as it was.
absl::Status KLLQuantile::MergeFromProtoStatus(
    const AggregatorStateProto& state) {
  if (state.value_type() != value_type_) {
    return IncompatibleValueTypes("serialized aggregator", value_type_,
                                  state.value_type());
  }
  KllStateContents contents;
  KLL_RETURN_IF_ERROR(ReadKllState(state, ops_, &contents));
  absl::StatusOr<int64_t> count = CheckedAddCount(state.num_values());
  KLL_RETURN_IF_ERROR(count.status());
  absl::StatusOr<KllQuantileOptions> options = KllOptionsFromState(state);
  KLL_RETURN_IF_ERROR(options.status());
  compactor_encoding_ =
      std::max(compactor_encoding_, options->compactor_encoding);
  if (state.num_values() == 0) return absl::OkStatus();

  MergeBounds(contents.min, contents.max, *count);
  if (contents.log_capacity > 0) {
    const int64_t capacity = int64_t{1} << contents.log_capacity;
    // Grows the sampler until it exists and is at least as large as the one in the state: a
    // log_capacity of 3 asks for a capacity of 8, so a sampler of capacity 4 is grown further. A
    // sampler that is already larger keeps its size.
    while (impl_.sampler() == nullptr ||
           impl_.sampler()->capacity() < capacity) {
      impl_.GrowSampler();
    }
    KLL_RETURN_IF_ERROR(impl_.mutable_sampler()->Add(contents.sampled_item,
                                                     contents.sampled_weight));
  }
  // With two or more levels, the parameters of the state are passed on before its levels are
  // merged; a state with at most one level does not affect inv_eps and k here.
  if (contents.levels.size() > 1) {
    impl_.LowerParameters(contents.inv_eps, contents.k);
  }
  KLL_RETURN_IF_ERROR(impl_.MergeLevels(contents.levels));
  return absl::OkStatus();
}

bool KLLQuantile::MergeFromProto(const AggregatorStateProto& state) {
  return LogFailure("Error merging from proto: ", MergeFromProtoStatus(state));
}

// Whatever the message held before is discarded. An empty sketch still writes its type, count, k
// and inv_eps, but no bounds, levels or sampler.
absl::Status KLLQuantile::SerializeToProtoStatus(AggregatorStateProto* state) {
  if (state == nullptr) {
    return util::MakeStatus(absl::StatusCode::kInvalidArgument,
                            "aggregator_state is nullptr");
  }
  state->Clear();
  state->set_type(KLL_QUANTILES);
  state->set_num_values(num_values_);
  if (value_type_ != 0) state->set_value_type(value_type_);
  KllQuantilesStateProto* kll =
      state->MutableExtension(KllQuantilesStateProto::kll_quantiles_state);
  kll->set_k(impl_.k());
  kll->set_inv_eps(impl_.inv_eps());
  if (num_values_ == 0) return absl::OkStatus();

  internal::EncodeInt64(min_, kll->mutable_min());
  internal::EncodeInt64(max_, kll->mutable_max());
  // Reorders the held values in place, so writing a state changes the stored order of the levels,
  // which is why this method is not const.
  impl_.SortLevels();
  const std::vector<std::vector<int64_t>>& levels = impl_.compactors();
  kll->mutable_compactors()->Reserve(static_cast<int>(levels.size()));
  // Empty levels get a message too, which keeps the position of a compactor equal to the index of
  // its level.
  for (const std::vector<int64_t>& level : levels) {
    WriteKllCompactor(level, compactor_encoding_, kll->add_compactors());
  }
  if (const KllSampler* sampler = impl_.sampler(); sampler != nullptr) {
    KllQuantilesStateProto::Sampler* out = kll->mutable_sampler();
    // A weight of 0 means no item is held, so the item is left out, while log_capacity is still
    // written to let a merge restore the size of the sampler.
    if (sampler->sampled_weight() != 0) {
      internal::EncodeInt64(sampler->sampled_item(),
                            out->mutable_sampled_item());
      out->set_sampled_weight(sampler->sampled_weight());
    }
    out->set_log_capacity(sampler->log_capacity());
  }
  return absl::OkStatus();
}

bool KLLQuantile::SerializeToProto(AggregatorStateProto* state) {
  return LogFailure("Error serializing to proto: ",
                    SerializeToProtoStatus(state));
}

int64_t KLLQuantile::MemoryUsage() const {
  const std::vector<std::vector<int64_t>>& levels = impl_.compactors();
  int64_t bytes = sizeof(KLLQuantile);
  // Counts the vector objects by capacity, including slots reserved for levels not yet in use.
  // sizeof does not evaluate levels[0], so an empty list is fine.
  bytes += static_cast<int64_t>(levels.capacity() * sizeof(levels[0]));
  for (const std::vector<int64_t>& level : levels) {
    // Adds just the unused slots, as the held values come in through value_bytes() below. A level
    // of size 6 and capacity 10 adds 4 * 8 = 32 bytes here.
    bytes += static_cast<int64_t>((level.capacity() - level.size()) *
                                  sizeof(int64_t));
  }
  bytes += impl_.value_bytes();
  if (impl_.sampler() != nullptr) bytes += sizeof(KllSampler);
  // A generator supplied by the caller is not part of the sketch's memory and is left out.
  if (impl_.owns_random()) bytes += sizeof(absl::BitGen);
  return bytes;
}

AggregatorStatsProto KLLQuantile::GetStats() const {
  return AggregatorStatsProto();
}

// Yields no results, whatever the sketch holds.
std::unique_ptr<AggregatorResultIterator<int64_t>>
KLLQuantile::GetResultIterator() const {
  return std::make_unique<internal::EmptyResultIterator<int64_t, int>>();
}

const EmptyResult& KLLQuantile::Result() {
  // Built once, thread-safely, on first use; never destroyed.
  static const EmptyResult* const result = new EmptyResult();
  return *result;
}

}  // namespace aggregation
}  // namespace dist_proc
