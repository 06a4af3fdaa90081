// StatisticsAggregator: values, merges and the exchange form.
#include "metrics/stats/statistics_aggregator.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/proto/variance.pb.h"
#include "base/status/status.h"
#include "base/status/status_builder.h"

namespace kest::games::metricsrecorder {
namespace {

using ::dist_proc::aggregation::AggregatorStateProto;
using ::dist_proc::aggregation::KLLQuantile;
using ::dist_proc::aggregation::Variance;
using ::dist_proc::aggregation::VarianceStateProto;

// Keeps a quantile sketch, a running variance and a count in step over the same values, so that a
// statistic can travel as a StatisticsProto. Create makes the sketch first, as its options may be
// refused, and the constructor adds the variance. AddValue feeds all three; MergeFromProto takes
// in a message's parts in the order sketch, variance, count; ToProto compares both parts with the
// count before it hands out a message. Errors raised here are kInternal and carry the location of
// the calling line, because the default argument is evaluated there.
absl::Status Internal(
    absl::string_view message,
    absl::SourceLocation location = absl::SourceLocation::current()) {
  return util::MakeStatus(absl::StatusCode::kInternal, message, location);
}

}  // namespace

KllQuantileOptions DefaultStatisticOptions() {
  KllQuantileOptions options;
  options.inv_eps = 1000;
  options.inv_delta = 100000;
  // Zero leaves k to be derived from the two values above; a negative k would be refused.
  options.k = 0;
  options.use_fitted_k = false;
  options.compactor_encoding = dist_proc::aggregation::kPackedValues;
  return options;
}

absl::StatusOr<StatisticsAggregator> StatisticsAggregator::Create(
    const KllQuantileOptions& options) {
  absl::StatusOr<std::unique_ptr<KLLQuantile>> quantiles =
      KLLQuantile::Create(options);
  if (!quantiles.ok()) {
    return util::StatusBuilder(std::move(quantiles).status());
  }
  return StatisticsAggregator(*std::move(quantiles));
}

StatisticsAggregator::StatisticsAggregator(std::unique_ptr<KLLQuantile> quantiles)
    : quantiles_(std::move(quantiles)), variance_(std::make_unique<Variance>()) {}

void StatisticsAggregator::AddValue(int64_t value) {
  quantiles_->AddValue(value);
  // The sketch takes the exact integer, but a double holds integers exactly only up to 2^53, so
  // larger values may be rounded in the mean and variance.
  variance_->AddValue(static_cast<double>(value));
  ++count_;
}

absl::Status StatisticsAggregator::MergeFromProto(
    const StatisticsProto& statistics) {
  absl::Status merged = quantiles_->MergeFromProtoStatus(statistics.kll_sketch());
  if (!merged.ok()) return util::StatusBuilder(std::move(merged));

  // The message stores the moments as plain fields, while the variance merges only an aggregator
  // state with its own extension. The state is therefore rebuilt here, the reverse of what ToProto
  // does.
  AggregatorStateProto variance_state;
  variance_state.set_type(dist_proc::aggregation::VARIANCE);
  variance_state.set_num_values(statistics.num_values());
  VarianceStateProto* moments =
      variance_state.MutableExtension(VarianceStateProto::variance_state);
  moments->set_mean(statistics.mean());
  moments->set_scaled_variance(statistics.scaled_variance());
  merged = variance_->MergeFromProtoStatus(variance_state);
  if (!merged.ok()) return util::StatusBuilder(std::move(merged));

  // Counts are not checked for overflow; the sum wraps, as the variance's
  // does, instead of being undefined.
  count_ = static_cast<int64_t>(static_cast<uint64_t>(count_) +
                                static_cast<uint64_t>(statistics.num_values()));
  return absl::OkStatus();
}

absl::StatusOr<StatisticsProto> StatisticsAggregator::ToProto() {
  StatisticsProto statistics;
  statistics.set_num_values(count_);

  AggregatorStateProto variance_state;
  if (!variance_->SerializeToProto(&variance_state)) {
    return Internal("Could not extract variance aggregator state");
  }
  if (variance_state.type() != dist_proc::aggregation::VARIANCE) {
    return Internal(absl::StrCat("Variance aggregator state was invalid, type: ",
                                 variance_state.type()));
  }
  // Both numbers grow by the same amounts in AddValue and MergeFromProto, so a difference means
  // the variance has lost step with the count and its moments must not be sent.
  if (variance_state.num_values() != count_) {
    return Internal(absl::StrCat("Variance aggregator state (num_values = ",
                                 variance_state.num_values(),
                                 ") did not match tracked num_values = ",
                                 count_));
  }
  const VarianceStateProto& moments =
      variance_state.GetExtension(VarianceStateProto::variance_state);
  // The scaled variance is the sum of squared deviations, not divided by the count: 1, 2 and 3
  // give mean 2 and scaled variance 1 + 0 + 1 = 2.
  statistics.set_mean(moments.mean());
  statistics.set_scaled_variance(moments.scaled_variance());

  // Written straight into the result; if a check below fails, the status is returned and the
  // half-filled message is dropped.
  AggregatorStateProto* sketch = statistics.mutable_kll_sketch();
  if (!quantiles_->SerializeToProto(sketch)) {
    return Internal("Could not extract quantile aggregator state");
  }
  if (sketch->type() != dist_proc::aggregation::KLL_QUANTILES) {
    return Internal(absl::StrCat("Quantile aggregator state was invalid, type: ",
                                 sketch->type()));
  }
  // A merged sketch brings its own count, while count_ grows by the message's num_values. A
  // message that says 2 over a sketch of one value merges without error and is caught here.
  if (sketch->num_values() != count_) {
    return Internal(absl::StrCat("Quantile aggregator state (num_values = ",
                                 sketch->num_values(),
                                 ") did not match tracked num_values = ",
                                 count_));
  }
  return statistics;
}

}  // namespace kest::games::metricsrecorder
