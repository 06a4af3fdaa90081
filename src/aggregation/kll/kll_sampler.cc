// The KLL sketch's one-item weighted reservoir.
#include "aggregation/kll/kll_sampler.h"

#include <cstdint>

#include "absl/status/status.h"
#include "aggregation/kll/kll_quantile_impl.h"
#include "aggregation/kll/return_if_error.h"

namespace dist_proc {
namespace aggregation {

KllSampler::KllSampler(KllQuantileImpl* owner) : owner_(owner) {}

int64_t KllSampler::Draw(int64_t n) { return owner_->Draw(n); }

absl::Status KllSampler::AddOne(int64_t value) {
  AddOneBelowCapacity(value, Draw(sampled_weight_ + 1));
  if (sampled_weight_ >= capacity_) {
    KLL_RETURN_IF_ERROR(owner_->AddWeighted(sampled_item_, sampled_weight_));
    sampled_weight_ = 0;
  }
  return absl::OkStatus();
}

absl::Status KllSampler::Add(int64_t item, int64_t weight) {
  // Each pass fills the reservoir up and flushes it; the caller's weights are
  // below the capacity, so this runs at most twice.
  while (weight > 0) {
    const int64_t room = capacity_ - sampled_weight_;
    if (weight < room) {
      sampled_weight_ += weight;
      if (Draw(sampled_weight_) < weight) sampled_item_ = item;
      return absl::OkStatus();
    }
    if (Draw(capacity_) < room) sampled_item_ = item;
    sampled_weight_ = capacity_;
    KLL_RETURN_IF_ERROR(Flush());
    weight -= room;
  }
  return absl::OkStatus();
}

absl::Status KllSampler::Flush() {
  const absl::Status status =
      owner_->AddWeighted(sampled_item_, sampled_weight_);
  sampled_weight_ = 0;
  KLL_RETURN_IF_ERROR(status);
  return absl::OkStatus();
}

void KllSampler::Grow() {
  capacity_ *= 2;
  ++log_capacity_;
}

}  // namespace aggregation
}  // namespace dist_proc
