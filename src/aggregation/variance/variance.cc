// Variance: Welford's running update and the pairwise merge.
#include "aggregation/variance/variance.h"

#include "aggregation/proto/variance.pb.h"

namespace dist_proc {
namespace aggregation {

void Variance::Reset() {
  num_values_ = 0;
  mean_ = 0;
  // `result_` is left alone because Result recomputes it before handing it out.
  scaled_variance_ = 0;
}

bool Variance::MergeFromProto(const AggregatorStateProto& state) {
  // Every check runs before Merge, the only step that changes members, so a refused state leaves
  // the aggregator as it was. SerializeToProto does not set the encoding version, so its states
  // pass only because an unset version reads as 1.
  if (state.encoding_version() != 1 || state.type() != VARIANCE ||
      state.num_values() < 0 ||
      !state.HasExtension(VarianceStateProto::variance_state)) {
    return false;
  }
  const VarianceStateProto& other =
      state.GetExtension(VarianceStateProto::variance_state);
  Merge(state.num_values(), other.mean(), other.scaled_variance());
  return true;
}

bool Variance::SerializeToProto(AggregatorStateProto* state) {
  if (state == nullptr) return false;
  state->Clear();
  state->set_type(VARIANCE);
  state->set_num_values(num_values_);
  VarianceStateProto* own =
      state->MutableExtension(VarianceStateProto::variance_state);
  own->set_mean(mean_);
  own->set_scaled_variance(scaled_variance_);
  return true;
}

int64_t Variance::MemoryUsage() const { return sizeof(*this); }

bool Variance::AddValue(const double& value) {
  num_values_ += 1;
  // `delta` is measured from the old mean, while the product below uses the new one, so these
  // three lines must keep their order. With {1, 2} held (mean 1.5, sum 0.5), adding 3 gives delta
  // 1.5, mean 2 and sum (3 - 2) * 1.5 + 0.5 = 2.
  const double delta = value - mean_;
  mean_ = delta / static_cast<double>(num_values_) + mean_;
  scaled_variance_ = (value - mean_) * delta + scaled_variance_;
  return true;
}

bool Variance::MergeFromAggregator(const Variance& other) {
  Merge(other.num_values_, other.mean_, other.scaled_variance_);
  return true;
}

void Variance::Merge(int64_t other_num_values, double other_mean,
                     double other_scaled_variance) {
  // Counts are not checked for overflow; the sum wraps instead of being
  // undefined.
  const int64_t n = static_cast<int64_t>(static_cast<uint64_t>(num_values_) +
                                         static_cast<uint64_t>(other_num_values));
  // Two empty sides would otherwise divide 0 by 0 and leave NaN in the mean.
  if (n == 0) return;
  const double na = static_cast<double>(num_values_);
  const double nb = static_cast<double>(other_num_values);
  // Must be taken before `mean_` is overwritten. Merging {3, 4} into {1, 2} gives delta 2, mean (3
  // + 7) / 4 = 2.5 and sum 4 * 2 * 2 / 4 + 0.5 + 0.5 = 5.
  const double delta = other_mean - mean_;
  mean_ = (na * mean_ + other_mean * nb) / static_cast<double>(n);
  scaled_variance_ = delta * delta * na * nb / static_cast<double>(n) +
                     other_scaled_variance + scaled_variance_;
  num_values_ = n;
}

AggregatorStatsProto Variance::GetStats() const {
  AggregatorStatsProto stats;
  stats.set_num_values(num_values_);
  VarianceStatsProto* own =
      stats.MutableExtension(VarianceStatsProto::variance_stats);
  own->set_mean(mean_);
  own->set_variance(SampleVariance());
  return stats;
}

std::unique_ptr<AggregatorResultIterator<double>> Variance::GetResultIterator()
    const {
  return std::make_unique<internal::EmptyResultIterator<double, int>>();
}

const double& Variance::Result() {
  // The returned reference points at this member, so a later Result call changes the value seen
  // through a reference handed out earlier.
  result_ = SampleVariance();
  return result_;
}

double Variance::SampleVariance() const {
  // With one value the divisor below would be 0.
  if (num_values_ < 2) return 0;
  return scaled_variance_ / static_cast<double>(num_values_ - 1);
}

}  // namespace aggregation
}  // namespace dist_proc
