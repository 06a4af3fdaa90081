// Variance: the running update and the pairwise merge against a two-pass
// computation, the refused states and the state round trip.
#include "aggregation/variance/variance.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "absl/strings/escaping.h"
#include "aggregation/proto/kll_quantiles.pb.h"
#include "aggregation/proto/variance.pb.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

struct TwoPass {
  double mean = 0;
  double scaled_variance = 0;
};

// The reference the aggregator is checked against: the mean is finished first, and the deviations
// are then taken from that final mean, with no running correction. An empty input returns zeros
// early, since dividing by its size would give NaN.
TwoPass ComputeTwoPass(const std::vector<double>& values) {
  TwoPass out;
  if (values.empty()) return out;
  for (double v : values) out.mean += v;
  out.mean /= static_cast<double>(values.size());
  for (double v : values) out.scaled_variance += (v - out.mean) * (v - out.mean);
  return out;
}

// Aggregators are not copyable; tests hold them as their owners do.
std::unique_ptr<Variance> Of(const std::vector<double>& values) {
  auto variance = std::make_unique<Variance>();
  // Goes through AddValue one value at a time, so whatever is built here exercises the running
  // update and not the merge.
  for (double v : values) EXPECT_TRUE(variance->AddValue(v));
  return variance;
}

// Values around a large offset, where a one-pass sum of squares would lose
// most of its digits.
std::vector<double> RandomValues(std::mt19937_64& rng, int n) {
  // Squares of these values are near 1e12 while the squared deviations average about 9, so an
  // error in handling the offset would swamp the result.
  std::normal_distribution<double> noise(1e6, 3.0);
  std::vector<double> values(n);
  for (double& v : values) v = noise(rng);
  return values;
}

// Needs at least two values, because the expected result divides by the size minus one. The
// tolerances are relative to the expected figures, so the same check serves short and long
// streams; for a mean near 1e6 the allowed error is about 0.001.
void ExpectMatchesTwoPass(Variance& variance,
                          const std::vector<double>& values) {
  const TwoPass want = ComputeTwoPass(values);
  EXPECT_EQ(variance.num_values(), static_cast<int64_t>(values.size()));
  EXPECT_NEAR(variance.mean(), want.mean, 1e-9 * std::abs(want.mean));
  EXPECT_NEAR(variance.scaled_variance(), want.scaled_variance,
              1e-6 * want.scaled_variance);
  EXPECT_NEAR(variance.Result(),
              want.scaled_variance / static_cast<double>(values.size() - 1),
              1e-6 * want.scaled_variance / static_cast<double>(values.size()));
}

TEST(VarianceTest, SmallStreams) {
  const struct {
    std::vector<double> values;
    double mean;
    double scaled_variance;
    double result;
  } cases[] = {
      {{}, 0, 0, 0},
      {{7}, 7, 0, 0},  // one value: no division by zero
      {{1, 2, 3, 4}, 2.5, 5, 5.0 / 3},
      {{-2, 2}, 0, 8, 8},
  };
  // For {1, 2, 3, 4} the squared deviations are 2.25, 0.25, 0.25 and 2.25, which sum to 5, and the
  // result is 5 / 3. For {-2, 2} they are 4 and 4, and the divisor is 1, so sum and result are
  // both 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    std::unique_ptr<Variance> variance = Of(c.values);
    EXPECT_EQ(variance->num_values(), static_cast<int64_t>(c.values.size()));
    EXPECT_DOUBLE_EQ(variance->mean(), c.mean);
    EXPECT_DOUBLE_EQ(variance->scaled_variance(), c.scaled_variance);
    EXPECT_DOUBLE_EQ(variance->Result(), c.result);
  }
}

TEST(VarianceTest, RunningUpdateMatchesTwoPass) {
  // A fixed seed keeps the input the same from run to run, so a failure can be reproduced.
  std::mt19937_64 rng(20261221);
  // Two is the smallest size that ExpectMatchesTwoPass can take; the largest shows whether
  // rounding errors pile up over a long stream.
  for (int n : {2, 10, 1000, 100000}) {
    SCOPED_TRACE(n);
    const std::vector<double> values = RandomValues(rng, n);
    // The temporary that owns the aggregator lives until the end of the full statement, so the
    // reference passed in stays valid throughout the check.
    ExpectMatchesTwoPass(*Of(values), values);
  }
}

TEST(VarianceTest, MergeOfPeers) {
  std::unique_ptr<Variance> a = Of({1, 2});
  // Both values lie 0.5 from the mean 1.5, so the sum is 0.25 + 0.25.
  ASSERT_DOUBLE_EQ(a->scaled_variance(), 0.5);
  EXPECT_TRUE(a->MergeFromAggregator(*Of({3, 4})));
  EXPECT_EQ(a->num_values(), 4);
  EXPECT_DOUBLE_EQ(a->mean(), 2.5);
  EXPECT_DOUBLE_EQ(a->scaled_variance(), 5);

  Variance empty;
  // Covers the early return in Merge for a total count of zero; a NaN mean would fail the
  // comparisons that follow.
  EXPECT_TRUE(empty.MergeFromAggregator(Variance()));
  EXPECT_EQ(empty.num_values(), 0);
  EXPECT_EQ(empty.mean(), 0);
  EXPECT_EQ(empty.scaled_variance(), 0);

  // An empty side on either end leaves the other's numbers exactly.
  std::unique_ptr<Variance> b = Of({1, 5, 6});
  // For {1, 5, 6} these are 4 and 14. When either count is 0 the cross term of the merge vanishes,
  // so the comparisons below can ask for equality without a tolerance.
  const double mean = b->mean(), scaled = b->scaled_variance();
  EXPECT_TRUE(b->MergeFromAggregator(Variance()));
  // `empty` is still empty after the merge above, so this is the case of an empty receiver, while
  // the line before covers an empty peer.
  EXPECT_TRUE(empty.MergeFromAggregator(*b));
  for (const Variance* v : {b.get(), &empty}) {
    EXPECT_EQ(v->num_values(), 3);
    EXPECT_EQ(v->mean(), mean);
    EXPECT_EQ(v->scaled_variance(), scaled);
  }
}

TEST(VarianceTest, MergedPartsMatchTwoPassOfTheWhole) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    const std::vector<double> values = RandomValues(rng, 500);
    // Cut the stream at random points and merge the parts, half of them
    // through their serialized states.
    std::vector<size_t> cuts = {0, values.size()};
    // With both ends this makes six cuts and so five parts. Two equal cuts, or a cut at 0, produce
    // an empty part, which must merge as nothing.
    for (int i = 0; i < 4; ++i) cuts.push_back(rng() % values.size());
    // The parts are ranges between neighbouring cuts, so unsorted cuts would give iterator pairs
    // that run backwards.
    std::sort(cuts.begin(), cuts.end());
    Variance whole;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      // The braces hold two iterators, so they build a vector from that range, not a list of two
      // numbers.
      std::unique_ptr<Variance> part =
          Of({values.begin() + cuts[i], values.begin() + cuts[i + 1]});
      // Parts 0, 2 and 4 merge directly and parts 1 and 3 go through a proto, so both routes feed
      // the same total and must agree.
      if (i % 2 == 0) {
        EXPECT_TRUE(whole.MergeFromAggregator(*part));
      } else {
        AggregatorStateProto state;
        ASSERT_TRUE(part->SerializeToProto(&state));
        EXPECT_TRUE(whole.MergeFromProto(state));
      }
    }
    ExpectMatchesTwoPass(whole, values);
  }
}

AggregatorStateProto StateOf(const std::vector<double>& values) {
  AggregatorStateProto state;
  EXPECT_TRUE(Of(values)->SerializeToProto(&state));
  return state;
}

TEST(VarianceTest, SerializedStateBytes) {
  AggregatorStateProto state;
  // Whatever the state held before is cleared.
  state.set_value_type(4);
  state.set_encoding_version(2);
  state.MutableExtension(KllQuantilesStateProto::kll_quantiles_state)->set_k(8);
  ASSERT_TRUE(Of({1, 2, 3, 4})->SerializeToProto(&state));
  // Comparing the whole encoding pins the wire form: a leftover from the fields set above, or a
  // newly written field, would change the string.
  EXPECT_EQ(absl::BytesToHexString(state.SerializeAsString()),
            "086f1004fa0612"
            "090000000000000440"    // mean 2.5
            "110000000000001440");  // scaled_variance 5
}

TEST(VarianceTest, RoundTripIsExact) {
  std::mt19937_64 rng(11);
  std::unique_ptr<Variance> original = Of(RandomValues(rng, 101));
  AggregatorStateProto state;
  ASSERT_TRUE(original->SerializeToProtoStatus(&state).ok());
  Variance copy;
  // Even an empty receiver runs the full merge formula: the mean is multiplied by the count and
  // divided by it again, and the cross term is zero because the receiver's count is 0.
  ASSERT_TRUE(copy.MergeFromProtoStatus(state).ok());
  EXPECT_EQ(copy.num_values(), original->num_values());
  EXPECT_EQ(copy.mean(), original->mean());
  EXPECT_EQ(copy.scaled_variance(), original->scaled_variance());

  // An empty state merges as nothing, also into a non-empty aggregator.
  AggregatorStateProto empty_state = StateOf({});
  EXPECT_EQ(empty_state.num_values(), 0);
  // SerializeToProto writes the extension even when no value was added, so an empty state passes
  // the checks in MergeFromProto and is accepted, not refused.
  ASSERT_TRUE(copy.MergeFromProto(empty_state));
  EXPECT_EQ(copy.num_values(), original->num_values());
  EXPECT_EQ(copy.mean(), original->mean());
}

TEST(VarianceTest, RefusedStatesChangeNothing) {
  // Each case spoils one field of an otherwise valid state, so each one depends on a single
  // condition in MergeFromProto. The lambdas capture nothing, which lets them convert to plain
  // function pointers.
  const struct {
    const char* name;
    void (*spoil)(AggregatorStateProto*);
  } cases[] = {
      {"encoding version 2", [](auto* s) { s->set_encoding_version(2); }},
      {"kll type", [](auto* s) { s->set_type(KLL_QUANTILES); }},
      {"negative count", [](auto* s) { s->set_num_values(-1); }},
      {"no extension",
       [](auto* s) { s->ClearExtension(VarianceStateProto::variance_state); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AggregatorStateProto state = StateOf({3, 4});
    c.spoil(&state);
    std::unique_ptr<Variance> variance = Of({1, 2});
    EXPECT_FALSE(variance->MergeFromProto(state));
    const absl::Status status = variance->MergeFromProtoStatus(state);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
    EXPECT_EQ(status.message(), "MergeFromProto returned false; see ERROR log");
    // Both refused merges, through the bool and the status form, must leave the numbers of {1, 2}.
    // A merge that slipped through would raise the count to 4.
    EXPECT_EQ(variance->num_values(), 2);
    EXPECT_DOUBLE_EQ(variance->mean(), 1.5);
    EXPECT_DOUBLE_EQ(variance->scaled_variance(), 0.5);
  }

  AggregatorStateProto explicit_v1 = StateOf({3, 4});
  // The other tests merge states with the version left unset; this one shows that writing 1
  // explicitly is accepted just the same.
  explicit_v1.set_encoding_version(1);
  Variance variance;
  EXPECT_TRUE(variance.MergeFromProto(explicit_v1));
}

TEST(VarianceTest, NullStatePointer) {
  Variance variance;
  EXPECT_FALSE(variance.SerializeToProto(nullptr));
  // The default status form passes the pointer on without looking at it, so the null check in
  // SerializeToProto covers this call too.
  const absl::Status status = variance.SerializeToProtoStatus(nullptr);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "SerializeToProto returned false; see ERROR log");
}

TEST(VarianceTest, StatsResetAndAccounting) {
  Variance variance;
  for (double v : {1, 2, 3, 4}) variance.AddValue(v);
  const AggregatorStatsProto stats = variance.GetStats();
  EXPECT_EQ(stats.num_values(), 4);
  ASSERT_TRUE(stats.HasExtension(VarianceStatsProto::variance_stats));
  EXPECT_DOUBLE_EQ(stats.GetExtension(VarianceStatsProto::variance_stats).mean(),
                   2.5);
  EXPECT_DOUBLE_EQ(
      stats.GetExtension(VarianceStatsProto::variance_stats).variance(),
      5.0 / 3);
  // The aggregator keeps four numbers and no separate storage, so its size does not grow with the
  // values added.
  EXPECT_EQ(variance.MemoryUsage(), static_cast<int64_t>(sizeof(Variance)));
  // The variance is a single result available through Result, so the iterator has nothing to give
  // and is done from the start.
  EXPECT_TRUE(variance.GetResultIterator()->Done());

  variance.Reset();
  EXPECT_EQ(variance.num_values(), 0);
  EXPECT_EQ(variance.mean(), 0);
  EXPECT_EQ(variance.scaled_variance(), 0);
  // Result computes the value anew from the cleared count, so no figure from before the Reset can
  // come back.
  EXPECT_EQ(variance.Result(), 0);
  EXPECT_EQ(variance.GetStats().num_values(), 0);
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
