// Histogram counting and the statistics aggregator's exchange form.
#include <cstdint>
#include <vector>

#include "aggregation/proto/aggregator.pb.h"
#include "gtest/gtest.h"
#include "metrics/stats/histogram.h"
#include "metrics/stats/statistics_aggregator.h"

namespace kest::games::metricsrecorder {
namespace {

// Checks the histogram's choice of bucket with a table of cases, and the aggregator by writing a
// message from one instance and merging it into another. Counts reduces a histogram to its bucket
// counts so that a case can compare them at once, and Aggregator gives each test a fresh instance
// with the default options. The tests of bad merges start from a message that ToProto wrote and
// spoil one field at a time, so the outcome can be traced to that field.
std::vector<int64_t> Counts(const Histogram& histogram) {
  std::vector<int64_t> counts;
  for (const HistogramBucket& bucket : histogram.buckets()) {
    counts.push_back(bucket.count);
  }
  return counts;
}

TEST(HistogramTest, CountsInTheHoldingBucketOrTheLast) {
  struct Case {
    const char* name;
    std::vector<HistogramBucket> buckets;
    int64_t value;
    bool counted;
    std::vector<int64_t> counts;
  };
  // The buckets meet at 10, which belongs to the second one because upper bounds are exclusive.
  const std::vector<HistogramBucket> adjacent = {{0, 10, 0}, {10, 20, 0}};
  // Values from 10 to 19 fall in no bucket, so 15 is counted in the last one.
  const std::vector<HistogramBucket> gap = {{0, 10, 0}, {20, 30, 0}};
  const Case cases[] = {
      {"first bucket", adjacent, 5, true, {1, 0}},
      {"lower bound inclusive", adjacent, 10, true, {0, 1}},
      {"above every bucket", adjacent, 25, true, {0, 1}},
      {"in a gap", gap, 15, true, {0, 1}},
      {"negative", adjacent, -1, false, {0, 0}},
      {"no buckets", {}, 3, false, {}},
  };
  for (const Case& c : cases) {
    Histogram histogram(c.buckets);
    EXPECT_EQ(histogram.AddValue(c.value), c.counted) << c.name;
    // The flag must follow the return value: a rejected value leaves the histogram empty.
    EXPECT_EQ(histogram.empty(), !c.counted) << c.name;
    EXPECT_EQ(Counts(histogram), c.counts) << c.name;
  }
}

StatisticsAggregator Aggregator() {
  // Dereferencing a failed StatusOr ends the program, so this relies on the default options being
  // accepted.
  return *StatisticsAggregator::Create(DefaultStatisticOptions());
}

// Uses values whose moments are easy to work out by hand, then sends the message through a second
// aggregator.
TEST(StatisticsAggregatorTest, ToProtoGivesCountMomentsAndSketch) {
  StatisticsAggregator aggregator = Aggregator();
  for (int64_t value : {1, 2, 3}) aggregator.AddValue(value);
  absl::StatusOr<StatisticsProto> proto = aggregator.ToProto();
  ASSERT_TRUE(proto.ok()) << proto.status();
  EXPECT_EQ(proto->num_values(), 3);
  EXPECT_DOUBLE_EQ(proto->mean(), 2);
  // The deviations from the mean 2 are -1, 0 and 1, and their squares add up to 2 without a
  // division by the count.
  EXPECT_DOUBLE_EQ(proto->scaled_variance(), 2);
  EXPECT_EQ(proto->kll_sketch().type(), dist_proc::aggregation::KLL_QUANTILES);
  EXPECT_EQ(proto->kll_sketch().num_values(), 3);

  // Merged into a fresh aggregator, it comes back the same.
  StatisticsAggregator merged = Aggregator();
  ASSERT_TRUE(merged.MergeFromProto(*proto).ok());
  EXPECT_EQ(merged.count(), 3);
  absl::StatusOr<StatisticsProto> again = merged.ToProto();
  ASSERT_TRUE(again.ok()) << again.status();
  EXPECT_EQ(again->num_values(), 3);
  EXPECT_DOUBLE_EQ(again->mean(), 2);
  EXPECT_DOUBLE_EQ(again->scaled_variance(), 2);
}

TEST(StatisticsAggregatorTest, EmptyAggregatorWritesZeros) {
  StatisticsAggregator aggregator = Aggregator();
  absl::StatusOr<StatisticsProto> proto = aggregator.ToProto();
  ASSERT_TRUE(proto.ok()) << proto.status();
  EXPECT_EQ(proto->num_values(), 0);
  // Presence is checked, not just the value: a reader can tell a written zero from a field that
  // was left out.
  EXPECT_TRUE(proto->has_mean());
  EXPECT_TRUE(proto->has_scaled_variance());
}

TEST(StatisticsAggregatorTest, RefusedMergesReportTheFailingPart) {
  StatisticsAggregator source = Aggregator();
  source.AddValue(4);
  // Kept constant and copied for each case, so that one spoiled field does not carry over to the
  // next.
  const StatisticsProto good = *source.ToProto();

  // Without a sketch state the sketch refuses, and nothing changes.
  StatisticsProto no_sketch = good;
  no_sketch.clear_kll_sketch();
  StatisticsAggregator aggregator = Aggregator();
  EXPECT_FALSE(aggregator.MergeFromProto(no_sketch).ok());
  EXPECT_EQ(aggregator.count(), 0);
  EXPECT_EQ(aggregator.quantiles().num_values(), 0);

  // A negative count is refused by the variance after the sketch merged.
  StatisticsProto negative = good;
  negative.set_num_values(-1);
  // The same aggregator can be used again, since the first refusal left it as it was.
  absl::Status status = aggregator.MergeFromProto(negative);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "MergeFromProto returned false; see ERROR log");
  EXPECT_EQ(aggregator.count(), 0);
  // The sketch now holds one value against a count of 0, so an aggregator must not be used further
  // after this kind of failure.
  EXPECT_EQ(aggregator.quantiles().num_values(), 1);
}

TEST(StatisticsAggregatorTest, MismatchedCountsMakeToProtoFail) {
  // A message whose count disagrees with its sketch's makes the next
  // ToProto see a sketch that does not match the tracked count.
  StatisticsAggregator source = Aggregator();
  source.AddValue(4);
  StatisticsProto proto = *source.ToProto();
  proto.set_num_values(2);
  StatisticsAggregator aggregator = Aggregator();
  // The merge succeeds because it does not compare the sketch's count with num_values.
  ASSERT_TRUE(aggregator.MergeFromProto(proto).ok());
  absl::StatusOr<StatisticsProto> out = aggregator.ToProto();
  EXPECT_EQ(out.status().code(), absl::StatusCode::kInternal);
  // The variance check comes first but passes, as its count came from the same changed field (2
  // and 2). Only the sketch still says 1, so the message names the quantile part.
  EXPECT_EQ(out.status().message(),
            "Quantile aggregator state (num_values = 1) did not match tracked "
            "num_values = 2");
}

TEST(StatisticsAggregatorTest, OptionsTheSketchRefusesFailCreation) {
  KllQuantileOptions options = DefaultStatisticOptions();
  // Only k is changed from the accepted defaults, so the refusal can be put down to it.
  options.k = -1;
  EXPECT_EQ(StatisticsAggregator::Create(options).status().code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace kest::games::metricsrecorder
