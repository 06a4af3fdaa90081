// The KLL compactor stack: adding, weighted adding, compaction and merging.
#include "aggregation/kll/kll_quantile_impl.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/types/span.h"
#include "aggregation/kll/kll_level_capacity.h"
#include "aggregation/kll/kll_level_sort.h"
#include "aggregation/kll/return_if_error.h"
#include "base/log/check.h"
#include "base/status/status.h"

namespace dist_proc {
namespace aggregation {

KllQuantileImpl::KllQuantileImpl(int64_t inv_eps, int32_t k,
                                 const DefaultOps<int64_t>& ops,
                                 absl::BitGenRef random,
                                 std::unique_ptr<absl::BitGen> owned_random)
    : inv_eps_(inv_eps),
      k_(k),
      ops_(ops),
      random_(random),
      owned_random_(std::move(owned_random)) {
  AddLevel();
}

void KllQuantileImpl::Reset() {
  std::vector<std::vector<int64_t>>().swap(compactors_);
  total_capacity_ = 0;
  stored_count_ = 0;
  value_bytes_ = 0;
  sampler_.reset();
  AddLevel();
}

int32_t KllQuantileImpl::SamplerLevel() const {
  return sampler_ == nullptr ? 0 : sampler_->log_capacity();
}

int32_t KllQuantileImpl::CapacityOfLevel(int32_t level) const {
  return CompactionCapacity(k_, num_levels() - 1 - level);
}

void KllQuantileImpl::AddLevel() {
  compactors_.emplace_back();
  const int32_t levels = num_levels();
  const int32_t s = SamplerLevel();
  if (s >= 0 && s < levels) {
    const int32_t capacity = LevelCapacity(k_, levels - 1 - s);
    if (capacity >= kMinLevelCapacity) {
      total_capacity_ += capacity;
      return;
    }
  }
  GrowSampler();
}

void KllQuantileImpl::GrowSampler() {
  const int32_t s = SamplerLevel();
  const int32_t levels = num_levels();
  const int32_t retired =
      (s >= 0 && s < levels) ? CompactionCapacity(k_, levels - 1 - s) : 0;
  if (sampler_ != nullptr) {
    sampler_->Grow();
  } else {
    sampler_ = std::make_unique<KllSampler>(this);
  }
  CompactLevel(s);
  total_capacity_ -= retired;
}

void KllQuantileImpl::CompactLevel(int32_t level) {
  DCHECK_LT(level, num_levels());
  if (level == num_levels() - 1) AddLevel();
  CompactInto(level);
  // An empty level with no reserved memory: memory follows the live values.
  std::vector<int64_t>().swap(compactors_[level]);
}

namespace {

// Reserves what appending `count` values one by one would leave reserved:
// each append to a full vector doubles its capacity (an empty one gets 1).
// Growing to that size then moves no values, and the reserved slots, which
// the memory usage reports, stay what one-by-one appends leave.
void ReserveAsAppends(std::vector<int64_t>& values, size_t count) {
  const size_t needed = values.size() + count;
  if (needed <= values.capacity()) return;
  size_t capacity = values.capacity();
  while (capacity < needed) capacity = capacity == 0 ? 1 : 2 * capacity;
  values.reserve(capacity);
}

}  // namespace

void KllQuantileImpl::CompactInto(int32_t level) {
  std::vector<int64_t>& from = compactors_[level];
  std::vector<int64_t>& to = compactors_[level + 1];
  const size_t n = from.size();
  std::unique_ptr<int64_t[]> buffer;
  const absl::Span<const int64_t> sorted =
      SortLevelInto(absl::MakeSpan(from), &buffer);
  // One draw per compaction, also of an empty level: the lowest bit of one
  // generator output chooses the odd or the even positions.
  const size_t odd = static_cast<size_t>(Draw(2));
  const size_t dropped = odd == 1 ? (n + 1) / 2 : n / 2;
  stored_count_ -= static_cast<int32_t>(dropped);
  value_bytes_ -= static_cast<int64_t>(dropped) * ops_.ValueMemoryUsage();
  const size_t kept = n - dropped;
  const size_t old_size = to.size();
  ReserveAsAppends(to, kept);
  to.resize(old_size + kept);
  int64_t* const out = to.data() + old_size;
  for (size_t i = 0; i < kept; ++i) out[i] = sorted[odd + 2 * i];
  from.clear();
}

absl::Status KllQuantileImpl::CompactIfNeeded() {
  // Scans from the bottom, again and again, until the values fit. A pass
  // that finds no level to compact ends the scan: every later pass would
  // find none either.
  bool compacted_in_pass = false;
  int32_t level = 0;
  while (stored_count_ >= total_capacity_) {
    if (level >= num_levels()) {
      if (!compacted_in_pass) break;
      level = 0;
      compacted_in_pass = false;
      continue;
    }
    const std::vector<int64_t>& values = compactors_[level];
    if (!values.empty() &&
        static_cast<int64_t>(values.size()) >= CapacityOfLevel(level)) {
      CompactLevel(level);
      compacted_in_pass = true;
    }
    ++level;
  }
  return CheckLevelCount();
}

absl::Status KllQuantileImpl::CheckLevelCount() const {
  if (num_levels() > kMaxLevels) {
    return util::MakeStatus(
        absl::StatusCode::kOutOfRange,
        absl::StrCat("Exceeded capacity of the KLL aggregator: the resulting "
                     "sketch would have ",
                     num_levels(), " compactors but at most ", kMaxLevels,
                     " are allowed."));
  }
  return absl::OkStatus();
}

absl::Status KllQuantileImpl::Add(int64_t value) {
  if (sampler_ != nullptr) {
    KLL_RETURN_IF_ERROR(sampler_->AddOne(value));
    return absl::OkStatus();
  }
  AppendValue(0, value);
  KLL_RETURN_IF_ERROR(CompactIfNeeded());
  return absl::OkStatus();
}

absl::Status KllQuantileImpl::AddWeighted(int64_t item, int64_t weight) {
  if (weight <= 0) return absl::OkStatus();
  int32_t level = 0;
  const bool had_sampler = sampler_ != nullptr;
  if (had_sampler) {
    KLL_RETURN_IF_ERROR(sampler_->Add(item, weight % sampler_->capacity()));
    // A flush inside the sampler can have grown it: read it afresh.
    weight /= sampler_->capacity();
    level = sampler_->log_capacity();
  }
  if (!had_sampler || weight != 0) {
    // One value per set bit of the weight, bit j at the first level + j.
    for (uint64_t bits = static_cast<uint64_t>(weight);; ++level) {
      if (level >= num_levels()) AddLevel();
      if ((bits & 1) != 0) AppendValue(level, item);
      bits >>= 1;
      if (bits == 0) break;
    }
  }
  KLL_RETURN_IF_ERROR(CompactIfNeeded());
  return absl::OkStatus();
}

absl::Status KllQuantileImpl::MergeLevels(
    absl::Span<const std::vector<int64_t>> levels) {
  for (size_t i = 0; i < levels.size(); ++i) {
    const int32_t level = static_cast<int32_t>(i);
    if (level >= num_levels()) AddLevel();
    const std::vector<int64_t>& values = levels[i];
    std::vector<int64_t>& into = compactors_[level];
    into.insert(into.end(), values.begin(), values.end());
    stored_count_ += static_cast<int32_t>(values.size());
    value_bytes_ +=
        static_cast<int64_t>(values.size()) * ops_.ValueMemoryUsage();
  }
  KLL_RETURN_IF_ERROR(CompactIfNeeded());
  return absl::OkStatus();
}

absl::Status KllQuantileImpl::MergeFrom(const KllQuantileImpl& other) {
  // Merging an impl into itself reads a copy of its levels, which the
  // steps below change.
  std::vector<std::vector<int64_t>> own_copy;
  if (&other == this) own_copy = compactors_;
  const std::vector<std::vector<int64_t>>& levels =
      &other == this ? own_copy : other.compactors_;
  const size_t other_levels = levels.size();
  const int64_t other_inv_eps = other.inv_eps_;
  const int32_t other_k = other.k_;

  const KllSampler* other_sampler = other.sampler();
  if (other_sampler != nullptr && other_sampler->sampled_weight() != 0) {
    const int64_t item = other_sampler->sampled_item();
    const int64_t weight = other_sampler->sampled_weight();
    const int64_t capacity = other_sampler->capacity();
    while (sampler_ == nullptr || sampler_->capacity() < capacity) {
      GrowSampler();
    }
    KLL_RETURN_IF_ERROR(sampler_->Add(item, weight));
  }
  if (other_levels > 1) LowerParameters(other_inv_eps, other_k);
  KLL_RETURN_IF_ERROR(MergeLevels(levels));
  return absl::OkStatus();
}

void KllQuantileImpl::LowerParameters(int64_t inv_eps, int32_t k) {
  inv_eps_ = std::min(inv_eps_, inv_eps);
  if (k >= k_) return;
  k_ = k;
  // Levels whose capacity fell below 3 go to the sampler, as they would
  // have had the sketch been built with this k.
  while (true) {
    const int32_t s = SamplerLevel();
    if (s < num_levels() &&
        LevelCapacity(k_, num_levels() - 1 - s) >= kMinLevelCapacity) {
      break;
    }
    GrowSampler();
  }
  int32_t total = 0;
  for (int32_t level = SamplerLevel(); level < num_levels(); ++level) {
    total += LevelCapacity(k_, num_levels() - 1 - level);
  }
  total_capacity_ = total;
}

void KllQuantileImpl::SortLevels() {
  for (std::vector<int64_t>& level : compactors_) {
    SortLevel(absl::MakeSpan(level));
  }
}

}  // namespace aggregation
}  // namespace dist_proc
