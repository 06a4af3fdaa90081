// The KLL sketch aggregator: creation, adds and their counting, merges of
// peers and of states, the state's bytes, round trips in every encoding, and
// invariants after random sequences of adds and merges.
#include "aggregation/kll/kll_quantile.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/random/random.h"
#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "aggregation/kll/kll_state.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/proto/kll_quantiles.pb.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_test_sink.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int64_t kMaxCount = std::numeric_limits<int64_t>::max();

std::string Hex(const std::string& bytes) { return absl::BytesToHexString(bytes); }

KllQuantileOptions Options(int32_t k, int32_t encoding,
                           absl::BitGenRef random, int64_t inv_eps = 1000) {
  KllQuantileOptions options;
  options.inv_eps = inv_eps;
  options.inv_delta = 100000;
  options.k = k;
  options.random_source = random;
  options.compactor_encoding = encoding;
  return options;
}

std::unique_ptr<KLLQuantile> Make(const KllQuantileOptions& options) {
  absl::StatusOr<std::unique_ptr<KLLQuantile>> sketch =
      KLLQuantile::Create(options);
  EXPECT_TRUE(sketch.ok()) << sketch.status();
  return sketch.ok() ? *std::move(sketch) : nullptr;
}

AggregatorStateProto Serialize(KLLQuantile& sketch) {
  AggregatorStateProto state;
  EXPECT_TRUE(sketch.SerializeToProtoStatus(&state).ok());
  return state;
}

const KllQuantilesStateProto& Kll(const AggregatorStateProto& state) {
  return state.GetExtension(KllQuantilesStateProto::kll_quantiles_state);
}

class LogCapture {
 public:
  LogCapture() { absl::AddLogSink(&sink_); }
  ~LogCapture() { absl::RemoveLogSink(&sink_); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const absl::LogEntry& entry : sink_.entries()) {
      if (entry.log_severity() == absl::LogSeverity::kError) {
        out.emplace_back(entry.text_message());
      }
    }
    return out;
  }

 private:
  kest::testing::CapturingSink sink_;
};

TEST(KLLQuantileTest, CreateDerivesOrRefusesK) {
  KllQuantileOptions recorder;
  recorder.inv_eps = 1000;
  recorder.inv_delta = 100000;
  recorder.compactor_encoding = kPackedValues;
  std::unique_ptr<KLLQuantile> sketch = Make(recorder);
  ASSERT_NE(sketch, nullptr);
  EXPECT_EQ(sketch->impl().k(), 4096);
  EXPECT_EQ(sketch->impl().inv_eps(), 1000);
  EXPECT_EQ(sketch->value_type(), 4);
  EXPECT_EQ(sketch->num_values(), 0);
  EXPECT_TRUE(sketch->impl().owns_random());

  KllQuantileOptions negative = recorder;
  negative.k = -1;
  absl::StatusOr<std::unique_ptr<KLLQuantile>> refused =
      KLLQuantile::Create(negative);
  EXPECT_EQ(refused.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(std::string(refused.status().message()), "k must be >= 0");

  KllQuantileOptions two = recorder;
  two.k = 2;
  refused = KLLQuantile::Create(two);
  EXPECT_EQ(std::string(refused.status().message()),
            "Provided k:2 but k needs to be >= 3 and <= 536870908.");

  KllQuantileOptions tiny = recorder;
  tiny.inv_eps = 1;
  tiny.inv_delta = 2;
  refused = KLLQuantile::Create(tiny);
  EXPECT_THAT(std::string(refused.status().message()),
              HasSubstr("resulted in too small or too large compactor size"));
}

TEST(KLLQuantileTest, AddsCountMinimumAndMaximum) {
  std::mt19937_64 random(1);
  std::unique_ptr<KLLQuantile> sketch = Make(Options(100, kPackedValues, random));
  EXPECT_TRUE(sketch->AddValue(int64_t{5}));
  EXPECT_TRUE(sketch->AddValue(int64_t{-3}));
  EXPECT_TRUE(sketch->AddValue(int64_t{9}, 4));
  EXPECT_EQ(sketch->num_values(), 6);
  EXPECT_EQ(sketch->min(), -3);
  EXPECT_EQ(sketch->max(), 9);

  // Zero and negative weights are taken as nothing.
  EXPECT_TRUE(sketch->AddValue(int64_t{100}, 0));
  EXPECT_TRUE(sketch->AddValue(int64_t{-100}, -2));
  EXPECT_EQ(sketch->num_values(), 6);
  EXPECT_EQ(sketch->max(), 9);
  EXPECT_EQ(sketch->impl().stored_count(), 3);

  // Reset empties the sketch but keeps the old bounds, as the first add
  // after it overwrites them.
  sketch->Reset();
  EXPECT_EQ(sketch->num_values(), 0);
  EXPECT_EQ(sketch->min(), -3);
  ASSERT_TRUE(sketch->AddValueStatus(50).ok());
  EXPECT_EQ(sketch->min(), 50);
  EXPECT_EQ(sketch->max(), 50);
}

// A peer state claiming the largest count makes the next add overflow.
TEST(KLLQuantileTest, CountBeyondTheLargestIsRefusedAndChangesNothing) {
  std::mt19937_64 random(1);
  std::unique_ptr<KLLQuantile> full = Make(Options(100, kPackedValues, random));
  ASSERT_TRUE(full->AddValueStatus(1).ok());
  AggregatorStateProto state = Serialize(*full);
  state.set_num_values(kMaxCount);
  std::unique_ptr<KLLQuantile> sketch = Make(Options(100, kPackedValues, random));
  ASSERT_TRUE(sketch->MergeFromProtoStatus(state).ok());
  ASSERT_EQ(sketch->num_values(), kMaxCount);

  const std::string message =
      "Trying to add an item to a KLL instance whose number of added items "
      "already reached its maximum value: 9223372036854775807";
  const absl::Status statuses[] = {
      sketch->AddValueStatus(7),
      sketch->AddWeightedValueStatus(7, 3),
      sketch->MergeFromAggregatorStatus(*full),
      sketch->MergeFromProtoStatus(Serialize(*full)),
  };
  for (const absl::Status& status : statuses) {
    EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange);
    EXPECT_EQ(std::string(status.message()), message);
  }
  EXPECT_EQ(sketch->num_values(), kMaxCount);
  EXPECT_EQ(sketch->max(), 1);
  EXPECT_EQ(sketch->impl().stored_count(), 1);

  LogCapture log;
  EXPECT_FALSE(sketch->AddValue(int64_t{7}));
  EXPECT_FALSE(sketch->AddValue(int64_t{7}, 2));
  EXPECT_THAT(log.messages(),
              ElementsAre("OUT_OF_RANGE: " + message, "OUT_OF_RANGE: " + message));
}

TEST(KLLQuantileTest, BoolFormsLogTheirFailure) {
  std::mt19937_64 random(1);
  std::unique_ptr<KLLQuantile> sketch = Make(Options(100, kPackedValues, random));
  LogCapture log;
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  state.set_value_type(4);
  EXPECT_FALSE(sketch->MergeFromProto(state));
  EXPECT_FALSE(sketch->SerializeToProto(nullptr));
  state.set_value_type(5);
  EXPECT_FALSE(sketch->MergeFromProto(state));
  EXPECT_THAT(
      log.messages(),
      ElementsAre(
          "Error merging from proto: INVALID_ARGUMENT: No kll quantiles "
          "state in proto.",
          "Error serializing to proto: INVALID_ARGUMENT: aggregator_state is "
          "nullptr",
          "Error merging from proto: INVALID_ARGUMENT: ValueOps in this and "
          "the serialized aggregator must be compatible. Instead, this "
          "aggregator has value type DefaultOpsType::INT64, while the "
          "serialized aggregator has value type DefaultOpsType::UINT8"));
  EXPECT_EQ(sketch->SerializeToProtoStatus(nullptr).code(),
            absl::StatusCode::kInvalidArgument);

  // A state without a value type names it UNKNOWN.
  state.clear_value_type();
  EXPECT_THAT(std::string(sketch->MergeFromProtoStatus(state).message()),
              HasSubstr("serialized aggregator has value type UNKNOWN"));
}

TEST(KLLQuantileTest, EmptySketchSerializesToItsParametersOnly) {
  std::mt19937_64 random(1);
  std::unique_ptr<KLLQuantile> sketch = Make(Options(100, kPackedValues, random));
  AggregatorStateProto state;
  state.set_encoding_version(7);  // cleared first
  ASSERT_TRUE(sketch->SerializeToProto(&state));
  // type 113, num_values 0, value_type 4, extension 113 {k 100, inv_eps 1000}
  EXPECT_EQ(Hex(state.SerializeAsString()), "08711000200" "48a0705086410e807");
  EXPECT_EQ(state.encoding_version(), 1);
  EXPECT_FALSE(state.has_encoding_version());
}

TEST(KLLQuantileTest, StateOfAFewValuesInEachEncoding) {
  struct Case {
    int32_t encoding;
    const char* extension_hex;  // the kll_quantiles_state message
  };
  // Values 3, 1, 3 in one level; min 1, max 3.
  const Case cases[] = {
      {kPackedValues, "0864 10e807 1a0101 220103 2a05 0a03010303"},
      {kDiffEncodedPackedValues, "0864 10e807 1a0101 220103 2a05 1203010200"},
      {kRlePreferred, "0864 10e807 1a0101 220103 2a05 2a03010200"},
      {kOtherValues,
       "0864 10e807 1a0101 220103 2a0b 1a09 0a0101 0a0103 0a0103"},
  };
  for (const Case& c : cases) {
    std::mt19937_64 random(1);
    std::unique_ptr<KLLQuantile> sketch = Make(Options(100, c.encoding, random));
    for (int64_t v : {3, 1, 3}) ASSERT_TRUE(sketch->AddValueStatus(v).ok());
    const AggregatorStateProto state = Serialize(*sketch);
    std::string expected = c.extension_hex;
    expected.erase(std::remove(expected.begin(), expected.end(), ' '),
                   expected.end());
    EXPECT_EQ(Hex(Kll(state).SerializeAsString()), expected) << c.encoding;
    EXPECT_EQ(state.num_values(), 3);
    // Serializing sorted the level in place.
    EXPECT_THAT(sketch->impl().compactors()[0], ElementsAre(1, 3, 3));
  }
}

TEST(KLLQuantileTest, RunLengthPreferenceFollowsEachLevel) {
  std::mt19937_64 random(3);
  std::unique_ptr<KLLQuantile> sketch = Make(Options(20, kRlePreferred, random));
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(sketch->AddValueStatus(42).ok());
  const AggregatorStateProto state = Serialize(*sketch);
  const auto& levels = sketch->impl().compactors();
  ASSERT_EQ(Kll(state).compactors_size(), static_cast<int>(levels.size()));
  for (size_t i = 0; i < levels.size(); ++i) {
    // Two equal values are one equal pair, not more than 2 / 2.
    const auto expected =
        levels[i].size() >= 3
            ? KllQuantilesStateProto::Compactor::kDeltaRunLengthEncodedValues
            : KllQuantilesStateProto::Compactor::
                  kDiffEncodedPackedValuesWithRlePreference;
    EXPECT_EQ(Kll(state).compactors(i).compactor_values_case(), expected) << i;
  }

  // A level spanning 2^62 is never run-length encoded.
  std::unique_ptr<KLLQuantile> wide = Make(Options(100, kRlePreferred, random));
  for (int64_t v : {int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0},
                    int64_t{1} << 62}) {
    ASSERT_TRUE(wide->AddValueStatus(v).ok());
  }
  EXPECT_EQ(Kll(Serialize(*wide)).compactors(0).compactor_values_case(),
            KllQuantilesStateProto::Compactor::
                kDiffEncodedPackedValuesWithRlePreference);
}

TEST(KLLQuantileTest, StatsAndResultsAreEmpty) {
  std::mt19937_64 random(1);
  std::unique_ptr<KLLQuantile> sketch = Make(Options(100, kPackedValues, random));
  ASSERT_TRUE(sketch->AddValueStatus(3).ok());
  const AggregatorStatsProto stats = sketch->GetStats();
  EXPECT_FALSE(stats.has_num_values());
  EXPECT_EQ(stats.ByteSizeLong(), 0u);
  std::unique_ptr<AggregatorResultIterator<int64_t>> iterator =
      sketch->GetResultIterator();
  EXPECT_TRUE(iterator->Done());
  EXPECT_EQ(iterator->Value(), 0);
  std::unique_ptr<KLLQuantile> other = Make(Options(100, kPackedValues, random));
  EXPECT_EQ(&sketch->Result(), &other->Result());
}

TEST(KLLQuantileTest, MemoryUsageCountsLevelsSamplerAndOwnedGenerator) {
  std::mt19937_64 random(1);
  std::unique_ptr<KLLQuantile> sketch = Make(Options(100, kPackedValues, random));
  const int64_t base =
      static_cast<int64_t>(sizeof(KLLQuantile) + sizeof(std::vector<int64_t>));
  EXPECT_EQ(sketch->MemoryUsage(), base);

  KllQuantileOptions owning = Options(100, kPackedValues, random);
  owning.random_source.reset();
  EXPECT_EQ(Make(owning)->MemoryUsage(),
            base + static_cast<int64_t>(sizeof(absl::BitGen)));

  for (int64_t v = 0; v < 50; ++v) ASSERT_TRUE(sketch->AddValueStatus(v).ok());
  const auto& level = sketch->impl().compactors()[0];
  EXPECT_EQ(sketch->MemoryUsage(),
            base + static_cast<int64_t>(level.capacity()) * 8);

  std::unique_ptr<KLLQuantile> sampled = Make(Options(3, kPackedValues, random));
  for (int64_t v = 0; v < 50; ++v) ASSERT_TRUE(sampled->AddValueStatus(v).ok());
  ASSERT_NE(sampled->impl().sampler(), nullptr);
  int64_t expected = sizeof(KLLQuantile) + sizeof(KllSampler);
  expected += sampled->impl().compactors().capacity() * sizeof(std::vector<int64_t>);
  for (const auto& l : sampled->impl().compactors()) expected += l.capacity() * 8;
  EXPECT_EQ(sampled->MemoryUsage(), expected);
}

TEST(KLLQuantileTest, MergingAnEmptyPeerRaisesOnlyTheEncoding) {
  std::mt19937_64 random(1);
  std::unique_ptr<KLLQuantile> sketch = Make(Options(100, kPackedValues, random));
  ASSERT_TRUE(sketch->AddValueStatus(3).ok());
  std::unique_ptr<KLLQuantile> empty = Make(Options(10, kRlePreferred, random, 5));
  ASSERT_TRUE(sketch->MergeFromAggregator(*empty));
  EXPECT_EQ(sketch->compactor_encoding(), kRlePreferred);
  EXPECT_EQ(sketch->num_values(), 1);
  EXPECT_EQ(sketch->impl().k(), 100);

  // The same through the empty peer's state; a lower encoding stays lower.
  std::unique_ptr<KLLQuantile> other = Make(Options(100, kOtherValues, random));
  ASSERT_TRUE(other->MergeFromProtoStatus(Serialize(*empty)).ok());
  EXPECT_EQ(other->compactor_encoding(), kPackedValues);
  EXPECT_EQ(other->num_values(), 0);
  EXPECT_EQ(other->impl().k(), 100);
}

TEST(KLLQuantileTest, MergeFromProtoTakesSamplerLevelsAndBounds) {
  std::mt19937_64 random(1);
  std::unique_ptr<KLLQuantile> peer = Make(Options(3, kPackedValues, random, 10));
  for (int64_t v = 1; v <= 21; ++v) ASSERT_TRUE(peer->AddValueStatus(v).ok());
  ASSERT_NE(peer->impl().sampler(), nullptr);
  const AggregatorStateProto state = Serialize(*peer);

  std::unique_ptr<KLLQuantile> sketch = Make(Options(100, kPackedValues, random));
  ASSERT_TRUE(sketch->AddValueStatus(-50).ok());
  ASSERT_TRUE(sketch->MergeFromProtoStatus(state).ok());
  EXPECT_EQ(sketch->num_values(), 22);
  EXPECT_EQ(sketch->min(), -50);
  EXPECT_EQ(sketch->max(), 21);
  EXPECT_EQ(sketch->impl().k(), 3);
  EXPECT_EQ(sketch->impl().inv_eps(), 10);
  ASSERT_NE(sketch->impl().sampler(), nullptr);
  EXPECT_GE(sketch->impl().sampler()->capacity(),
            peer->impl().sampler()->capacity());
}

TEST(KLLQuantileTest, GivenKWithInvEpsZeroIsAcceptedButItsStateIsRefused) {
  std::mt19937_64 random(1);
  std::unique_ptr<KLLQuantile> sketch =
      Make(Options(100, kPackedValues, random, /*inv_eps=*/0));
  ASSERT_NE(sketch, nullptr);
  EXPECT_EQ(sketch->impl().inv_eps(), 0);
  ASSERT_TRUE(sketch->AddValueStatus(1).ok());
  std::unique_ptr<KLLQuantile> reader = Make(Options(100, kPackedValues, random));
  EXPECT_THAT(std::string(reader->MergeFromProtoStatus(Serialize(*sketch)).message()),
              HasSubstr("inv_eps found in proto: 0"));
}

TEST(KLLQuantileTest, StateAfterAMergeThatLoweredKReadsBack) {
  for (int32_t encoding : {kPackedValues, kRlePreferred, kOtherValues}) {
    SCOPED_TRACE(encoding);
    std::mt19937_64 random(9);
    std::unique_ptr<KLLQuantile> big = Make(Options(4096, encoding, random));
    for (int i = 0; i < 4000; ++i) ASSERT_TRUE(big->AddValueStatus(7).ok());
    std::unique_ptr<KLLQuantile> small = Make(Options(200, encoding, random));
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(small->AddValueStatus(7).ok());
    ASSERT_TRUE(big->MergeFromAggregatorStatus(*small).ok());
    ASSERT_EQ(big->impl().k(), 200);

    const AggregatorStateProto state = Serialize(*big);
    absl::StatusOr<KllQuantileOptions> options = KllOptionsFromState(state);
    ASSERT_TRUE(options.ok());
    options->random_source = random;
    std::unique_ptr<KLLQuantile> copy = Make(*options);
    const absl::Status status = copy->MergeFromProtoStatus(state);
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(copy->impl().compactors(), big->impl().compactors());
    EXPECT_EQ(copy->num_values(), 5000);
  }
}

// A state serialized, read into a fresh sketch of its options and
// serialized again gives the same bytes, in every encoding.
TEST(KLLQuantileTest, StatesRoundTripInEveryEncoding) {
  for (int32_t encoding :
       {kOtherValues, kPackedValues, kDiffEncodedPackedValues, kRlePreferred}) {
    for (int32_t k : {3, 20, 200}) {
      SCOPED_TRACE(testing::Message() << "encoding " << encoding << " k " << k);
      std::mt19937_64 random(encoding * 100 + k);
      std::unique_ptr<KLLQuantile> sketch = Make(Options(k, encoding, random));
      for (int i = 0; i < 3000; ++i) {
        const int64_t v = static_cast<int64_t>(random() % 64) - 32;
        ASSERT_TRUE(sketch->AddValueStatus(i % 5 == 0 ? v * 1000000007 : v).ok());
      }
      ASSERT_TRUE(sketch->AddWeightedValueStatus(-9, 77).ok());
      const AggregatorStateProto state = Serialize(*sketch);

      AggregatorStateProto parsed;
      ASSERT_TRUE(parsed.ParseFromString(state.SerializeAsString()));
      absl::StatusOr<KllQuantileOptions> options = KllOptionsFromState(parsed);
      ASSERT_TRUE(options.ok());
      options->random_source = random;
      std::unique_ptr<KLLQuantile> copy = Make(*options);
      ASSERT_TRUE(copy->MergeFromProtoStatus(parsed).ok());
      EXPECT_TRUE(copy->impl().compactors() == sketch->impl().compactors());
      EXPECT_EQ(copy->num_values(), 3077);
      EXPECT_EQ(copy->min(), sketch->min());
      EXPECT_EQ(copy->max(), sketch->max());
      // A state of other_values implies the packed encoding.
      EXPECT_EQ(copy->compactor_encoding(),
                encoding == kOtherValues ? kPackedValues : encoding);
      if (encoding != kOtherValues) {
        EXPECT_TRUE(Serialize(*copy).SerializeAsString() ==
                    state.SerializeAsString());
      }
    }
  }
}

// Sketches of several k and encodings take random adds, weighted adds, peer
// merges, state merges and resets; after every step the count, the bounds,
// the values held and the capacity bound are right, and the state reads back.
TEST(KLLQuantileTest, MergeInvariantsAfterRandomSequences) {
  struct Truth {
    int64_t count = 0;
    int64_t min = std::numeric_limits<int64_t>::max();
    int64_t max = std::numeric_limits<int64_t>::min();
    void Add(int64_t value, int64_t weight) {
      count += weight;
      min = std::min(min, value);
      max = std::max(max, value);
    }
    void Merge(const Truth& other) {
      count += other.count;
      min = std::min(min, other.min);
      max = std::max(max, other.max);
    }
  };
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    std::mt19937_64 choices(seed + 500);
    const int32_t ks[] = {3, 8, 50, 200, 4096};
    std::vector<std::unique_ptr<KLLQuantile>> sketches;
    std::vector<Truth> truths(std::size(ks));
    for (size_t i = 0; i < std::size(ks); ++i) {
      sketches.push_back(Make(Options(ks[i], static_cast<int32_t>(i % 4), random)));
    }
    for (int step = 0; step < 300; ++step) {
      const size_t a = choices() % sketches.size();
      const size_t b = choices() % sketches.size();
      KLLQuantile& sketch = *sketches[a];
      switch (choices() % 8) {
        case 0:
          ASSERT_TRUE(sketch.MergeFromAggregatorStatus(*sketches[b]).ok());
          truths[a].Merge(Truth(truths[b]));
          break;
        case 1: {
          const absl::Status status =
              sketch.MergeFromProtoStatus(Serialize(*sketches[b]));
          ASSERT_TRUE(status.ok()) << status;
          truths[a].Merge(Truth(truths[b]));
          break;
        }
        case 2: {
          const int64_t v = static_cast<int64_t>(choices()) >> (choices() % 64);
          const int weight = static_cast<int>(choices() % 5000);
          ASSERT_TRUE(sketch.AddWeightedValueStatus(v, weight).ok());
          if (weight > 0) truths[a].Add(v, weight);
          break;
        }
        case 3:
          if (choices() % 10 == 0) {
            sketch.Reset();
            truths[a] = Truth();
          }
          break;
        default:
          for (int i = 0; i < 100; ++i) {
            const int64_t v = static_cast<int64_t>(choices() % 2000) - 1000;
            ASSERT_TRUE(sketch.AddValueStatus(v).ok());
            truths[a].Add(v, 1);
          }
          break;
      }
      const KllQuantileImpl& impl = sketch.impl();
      ASSERT_EQ(sketch.num_values(), truths[a].count);
      if (truths[a].count > 0) {
        ASSERT_EQ(sketch.min(), truths[a].min);
        ASSERT_EQ(sketch.max(), truths[a].max);
      }
      int64_t stored = 0;
      for (const auto& level : impl.compactors()) {
        for (int64_t v : level) {
          ASSERT_GE(v, truths[a].min);
          ASSERT_LE(v, truths[a].max);
        }
        stored += static_cast<int64_t>(level.size());
      }
      ASSERT_EQ(impl.stored_count(), stored);
      ASSERT_EQ(impl.value_bytes(), 8 * stored);
      ASSERT_LT(stored, impl.total_capacity());
      ASSERT_LE(stored, KllStateCapacity(impl.k(), impl.compactors().size()));
      ASSERT_LE(stored, sketch.num_values());

      // Every state a sketch writes reads back.
      KllStateContents contents;
      const absl::Status read =
          ReadKllState(Serialize(sketch), DefaultOps<int64_t>(), &contents);
      ASSERT_TRUE(read.ok()) << read;
    }
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
