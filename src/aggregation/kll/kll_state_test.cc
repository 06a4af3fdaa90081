// The KLL state messages: the form each encoding writes (as hex), every
// refusal of the state reader, its bounds on what a state may make it
// decode, and the options rebuilt from a state.
#include "aggregation/kll/kll_state.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/random/bit_gen_ref.h"
#include "absl/status/statusor.h"
#include "absl/strings/escaping.h"
#include "aggregation/kll/kll_quantile.h"
#include "aggregation/kll/kll_quantile_options.h"
#include "aggregation/ops/default_ops.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/proto/kll_quantiles.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

using Compactor = KllQuantilesStateProto::Compactor;
using ::testing::ElementsAre;

// Encoded values are spelled in hex because they may contain zero bytes, as 0500feff01 does, which
// would end a plain C string literal early.
std::string Bytes(const std::string& hex) { return absl::HexStringToBytes(hex); }
std::string Hex(const std::string& bytes) { return absl::BytesToHexString(bytes); }

// MutableExtension creates the extension when it is absent, so this serves both to build a state
// and to alter one.
KllQuantilesStateProto* Kll(AggregatorStateProto* state) {
  return state->MutableExtension(KllQuantilesStateProto::kll_quantiles_state);
}

// A valid state of 5 values: k 100, inv_eps 1000, min 2, max 9, one packed
// level [2, 9], then `change` applied.
AggregatorStateProto State(
    const std::function<void(AggregatorStateProto*)>& change = nullptr) {
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  // More than the two values held in the level. The reader does not compare the count with the
  // levels, so cases can change one without adjusting the other.
  state.set_num_values(5);
  state.set_value_type(DefaultOpsType::INT64);
  KllQuantilesStateProto* kll = Kll(&state);
  kll->set_k(100);
  kll->set_inv_eps(1000);
  kll->set_min(Bytes("02"));
  kll->set_max(Bytes("09"));
  kll->add_compactors()->set_packed_values(Bytes("0209"));
  // Applied last, so a change can override or clear anything set above, and each test states only
  // how its state differs from the valid one.
  if (change) change(&state);
  return state;
}

absl::Status Read(const AggregatorStateProto& state,
                  KllStateContents* contents) {
  return ReadKllState(state, DefaultOps<int64_t>(), contents);
}

TEST(KllStateTest, EachEncodingWritesItsForm) {
  struct Case {
    int32_t encoding;
    std::vector<int64_t> level;
    // The first byte is the field's tag and the second its length. In 0a040101ac02 the four
    // payload bytes are the varints 1, 1 and 300; the diff form of the same level ends in ab02,
    // which is 299, the gap from 1 to 300.
    const char* hex;  // the serialized Compactor
  };
  // The run-length rows sit on both sides of the choice: three 5s and a 7 have two equal
  // neighbours and stay in the diff form, while a fourth 5 tips the level into runs. The empty
  // rows show that the form is still written, with length 0, and encoding 7 shows an unknown
  // number taking the individually stored form.
  const Case cases[] = {
      {kPackedValues, {1, 1, 300}, "0a040101ac02"},
      {kDiffEncodedPackedValues, {1, 1, 300}, "1204010 0ab02"},
      {kRlePreferred, {1, 1, 300}, "2a04010 0ab02"},  // 1 equal pair: no
      {kRlePreferred, {5, 5, 5, 7}, "2a04 05000002"},  // 2 pairs, not above 2
      {kRlePreferred, {5, 5, 5, 5, 7}, "2205 0500040803"},
      {kRlePreferred, {5}, "2a0105"},
      {kRlePreferred, {}, "2a00"},
      {kOtherValues, {1, 300}, "1a07 0a0101 0a02ac02"},
      {7, {1}, "1a03 0a0101"},
      {kPackedValues, {}, "0a00"},
  };
  for (const Case& c : cases) {
    Compactor compactor;
    WriteKllCompactor(c.level, c.encoding, &compactor);
    std::string expected = c.hex;
    // The spaces in the table only set the payload apart for the reader; the hex of the serialized
    // message has none.
    expected.erase(std::remove(expected.begin(), expected.end(), ' '),
                   expected.end());
    EXPECT_EQ(Hex(compactor.SerializeAsString()), expected)
        << "encoding " << c.encoding << " " << ::testing::PrintToString(c.level);
  }
}

// One state uses all five forms, so each branch of ReadCompactor runs and their levels must come
// back in the order of the compactors.
TEST(KllStateTest, ReadsLevelsBoundsAndSampler) {
  const AggregatorStateProto state = State([](AggregatorStateProto* s) {
    KllQuantilesStateProto* kll = Kll(s);
    // The bounds widen to the levels' values and to the sampled item.
    kll->add_compactors()->set_diff_encoded_packed_values(Bytes("0101"));
    // The value 12 is above the state's max of 9, and it comes from a form whose values are
    // scanned one by one.
    kll->add_compactors()->mutable_other_values()->add_values(Bytes("0c"));
    kll->add_compactors()->set_delta_run_length_encoded_values(Bytes("0302"));
    kll->add_compactors()->set_diff_encoded_packed_values_with_rle_preference(
        "");
    // This is -1 as a ten-byte varint. It lies below every level value and the stated min, so the
    // final min can only come from the sampler.
    kll->mutable_sampler()->set_sampled_item(Bytes("ffffffffffffffffff01"));
    kll->mutable_sampler()->set_sampled_weight(3);
    kll->mutable_sampler()->set_log_capacity(2);
  });
  KllStateContents contents;
  ASSERT_TRUE(Read(state, &contents).ok());
  EXPECT_EQ(contents.k, 100);
  EXPECT_EQ(contents.inv_eps, 1000);
  // The min moves from 2 to 1 with the second level and then to -1 with the sampled item; the max
  // moves from 9 to 12 with the third level.
  EXPECT_EQ(contents.min, -1);
  EXPECT_EQ(contents.max, 12);
  EXPECT_THAT(contents.levels,
              ElementsAre(ElementsAre(2, 9), ElementsAre(1, 2), ElementsAre(12),
                          ElementsAre(3, 3), ElementsAre()));
  EXPECT_EQ(contents.sampled_item, -1);
  EXPECT_EQ(contents.sampled_weight, 3);
  EXPECT_EQ(contents.log_capacity, 2);
}

TEST(KllStateTest, EmptyStateIsAcceptedUnread) {
  const AggregatorStateProto state = State([](AggregatorStateProto* s) {
    // The count alone makes the difference: with a nonzero one, the k of -4 below would already be
    // refused.
    s->set_num_values(0);
    Kll(s)->add_compactors();  // unsupported, but not read
    Kll(s)->set_k(-4);
  });
  KllStateContents contents;
  // A marker that differs from the default 0, so that an overwrite by the reader would show.
  contents.k = 77;
  ASSERT_TRUE(Read(state, &contents).ok());
  EXPECT_EQ(contents.k, 77);
  EXPECT_TRUE(contents.levels.empty());
}

TEST(KllStateTest, SamplerWeightUpToItsCapacityIsAccepted) {
  const AggregatorStateProto state = State([](AggregatorStateProto* s) {
    KllQuantilesStateProto::Sampler* sampler = Kll(s)->mutable_sampler();
    sampler->set_sampled_item(Bytes("05"));
    // Exactly 2^3, the inclusive end of the range. The refused states include the neighbouring
    // weight 9 at the same log capacity.
    sampler->set_sampled_weight(8);
    sampler->set_log_capacity(3);
  });
  KllStateContents contents;
  EXPECT_TRUE(Read(state, &contents).ok());
  EXPECT_EQ(contents.sampled_weight, 8);
}

// Each case alters the valid state and expects the exact message, which proves that the intended
// check refused it and not an earlier one. Where a state breaks several rules, the message is that
// of the check that runs first.
TEST(KllStateTest, RefusedStates) {
  using Change = std::function<void(AggregatorStateProto*)>;
  // The compactor holds one form at a time, so setting another through this replaces the packed
  // 0209 instead of adding to it.
  auto compactor = [](AggregatorStateProto* s) {
    return Kll(s)->mutable_compactors(0);
  };
  // A null `item` leaves the field absent, which the reader treats differently from an item that
  // fails to decode. The weight and log capacity are set even when 0.
  auto sampler = [](AggregatorStateProto* s, const char* item, int64_t weight,
                    int32_t log_capacity) {
    KllQuantilesStateProto::Sampler* out = Kll(s)->mutable_sampler();
    if (item != nullptr) out->set_sampled_item(Bytes(item));
    out->set_sampled_weight(weight);
    out->set_log_capacity(log_capacity);
  };
  struct Case {
    const char* name;
    Change change;
    std::string message;
  };
  const std::string packed = "Error while parsing packed_values in compactors.";
  // Shared by both diff fields, as DecodeDiffValues reads either of them and does not say which
  // one it was given.
  const std::string diff =
      "Error while parsing diff_encoded_packed_values in compactors.";
  const std::string other = "Error while parsing other_values in compactors.";
  const Case cases[] = {
      {"wrong type", [](AggregatorStateProto* s) { s->set_type(VARIANCE); },
       "No kll quantiles state in proto."},
      {"no extension",
       [](AggregatorStateProto* s) {
         // Leaves the type correct, so it is the second half of the reader's first condition that
         // refuses; both halves share one message.
         s->ClearExtension(KllQuantilesStateProto::kll_quantiles_state);
       },
       "No kll quantiles state in proto."},
      {"negative count", [](AggregatorStateProto* s) { s->set_num_values(-1); },
       "Invalid num_values found in proto. Expected num_values to be "
       "non-negative but found: -1"},
      {"inv_eps 0", [](AggregatorStateProto* s) { Kll(s)->set_inv_eps(0); },
       "Invalid approximation precision (epsilon) found in proto. inv_eps "
       "found in proto: 0 but inv_eps needs to be >= 1."},
      {"k 2", [](AggregatorStateProto* s) { Kll(s)->set_k(2); },
       "Provided k:2 but k needs to be >= 3 and <= 536870908."},
      {"no min", [](AggregatorStateProto* s) { Kll(s)->clear_min(); },
       "No min found in non-empty proto."},
      {"no max", [](AggregatorStateProto* s) { Kll(s)->clear_max(); },
       "No max in non-empty proto."},
      {"truncated min", [](AggregatorStateProto* s) { Kll(s)->set_min(Bytes("80")); },
       "Error while parsing min."},
      {"min with bytes over",
       [](AggregatorStateProto* s) { Kll(s)->set_min(Bytes("0101")); },
       "Error while parsing min."},
      {"empty max", [](AggregatorStateProto* s) { Kll(s)->set_max(""); },
       "Error while parsing max."},
      {"63 compactors",
       [](AggregatorStateProto* s) {
         // Starts at 1 because the valid state already has one compactor, giving 63, one above the
         // limit. The added levels are empty but well formed, so only their number is at fault.
         for (int i = 1; i < 63; ++i) Kll(s)->add_compactors()->set_packed_values("");
       },
       "Expected at most 62 compactor levels in proto but found 63"},
      {"no form", [&](AggregatorStateProto* s) { compactor(s)->Clear(); },
       "Unsupported compactor encountered."},
      {"bad packed",
       [&](AggregatorStateProto* s) { compactor(s)->set_packed_values(Bytes("0280")); },
       packed},
      {"diff below previous",
       [&](AggregatorStateProto* s) {
         // The first value is 5 and the gap is a varint of 2^64 - 1. Added with wraparound it
         // would give 4, below the value before it, so the decoder has to refuse it for the level
         // to stay ascending.
         compactor(s)->set_diff_encoded_packed_values(
             Bytes("05ffffffffffffffffff01"));
       },
       diff},
      {"bad diff with preference",
       [&](AggregatorStateProto* s) {
         // A lone ff promises a further varint byte that does not come.
         compactor(s)->set_diff_encoded_packed_values_with_rle_preference(
             Bytes("ff"));
       },
       diff},
      {"other value with bytes over",
       [&](AggregatorStateProto* s) {
         // The byte 02 is a complete value, so only the requirement that the whole string be
         // consumed refuses this one.
         compactor(s)->mutable_other_values()->add_values(Bytes("0202"));
       },
       other},
      {"empty other value",
       [&](AggregatorStateProto* s) {
         // An empty string is not a value: decoding must consume at least one byte, so it is
         // refused rather than read as 0.
         compactor(s)->mutable_other_values()->add_values("");
       },
       other},
      {"run-length tag 3",
       [&](AggregatorStateProto* s) {
         // The first byte, 05, is the starting value; the byte after it is the code unit at
         // position 1 whose tag is not recognized.
         compactor(s)->set_delta_run_length_encoded_values(Bytes("0503"));
       },
       "unrecognized code unit with tag=3 at position 1"},
      {"run longer than 4 k",
       [&](AggregatorStateProto* s) {
         Kll(s)->set_k(3);  // 1 + unzigzag(0x18) = 13 > 12
         compactor(s)->set_delta_run_length_encoded_values(Bytes("050818"));
       },
       "invalid length=13 at position=1"},
      {"all levels empty",
       [&](AggregatorStateProto* s) {
         compactor(s)->set_packed_values("");
         // Mixes two forms, a packed level and one of individually stored values with none added,
         // to show that emptiness is judged by the count of decoded values and not by the form.
         Kll(s)->add_compactors()->mutable_other_values();
       },
       "All compactors in the provided proto are empty but num_values was: 5. "
       "Expected num_values to be 0."},
      {"no compactors",
       [](AggregatorStateProto* s) { Kll(s)->clear_compactors(); },
       "All compactors in the provided proto are empty but num_values was: 5. "
       "Expected num_values to be 0."},
      // All levels empty is a sketch's state only with a sampler and a
      // level above the sampler's: these lack one or the other.
      {"all levels empty, sampler of log capacity 0",
       [&](AggregatorStateProto* s) {
         // There are two levels, so the number of levels would do; it is the log capacity of 0
         // that rules out a lost last value.
         compactor(s)->set_packed_values("");
         Kll(s)->add_compactors()->set_packed_values("");
         sampler(s, nullptr, 0, 0);
       },
       "All compactors in the provided proto are empty but num_values was: 5. "
       "Expected num_values to be 0."},
      {"all levels empty, no level above the sampler's",
       [&](AggregatorStateProto* s) {
         // The sampler is valid in itself, with weight 1 of at most 4, but its log capacity of 2
         // is not below the two levels present.
         compactor(s)->set_packed_values("");
         Kll(s)->add_compactors()->set_packed_values("");
         sampler(s, "05", 1, 2);
       },
       "All compactors in the provided proto are empty but num_values was: 5. "
       "Expected num_values to be 0."},
      {"all levels empty, one level, a sampler",
       [&](AggregatorStateProto* s) {
         // The smallest instance of the same rule: log capacity 1 needs at least two levels, and
         // here there is one.
         compactor(s)->set_packed_values("");
         sampler(s, "05", 1, 1);
       },
       "All compactors in the provided proto are empty but num_values was: 5. "
       "Expected num_values to be 0."},
      {"all levels empty, sampler weight without item",
       [&](AggregatorStateProto* s) {
         // Log capacity 1 with two levels passes CanHoldNoValue, so the empty levels are let
         // through and the refusal comes from ReadSampler.
         compactor(s)->set_packed_values("");
         Kll(s)->add_compactors()->set_packed_values("");
         sampler(s, nullptr, 1, 1);
       },
       "Sampler has no sampled item but sampled_weight is set."},
      {"all levels empty, sampler weight above capacity",
       [&](AggregatorStateProto* s) {
         // Also gets past the empty-levels check. The sampler then fails because a log capacity of
         // 1 allows a weight of at most 2.
         compactor(s)->set_packed_values("");
         Kll(s)->add_compactors()->set_packed_values("");
         sampler(s, "05", 3, 1);
       },
       "Invalid sampler weight. Must be in [0, 2] but was 3"},
      {"bad sampled item",
       [&](AggregatorStateProto* s) { sampler(s, "0505", 1, 1); },
       "Error while parsing sampled item."},
      {"weight without item",
       [&](AggregatorStateProto* s) { sampler(s, nullptr, 3, 2); },
       "Sampler has no sampled item but sampled_weight is set."},
      {"weight above capacity",
       [&](AggregatorStateProto* s) { sampler(s, "05", 9, 3); },
       "Invalid sampler weight. Must be in [0, 8] but was 9"},
      {"negative weight",
       [&](AggregatorStateProto* s) { sampler(s, "05", -1, 2); },
       "Invalid sampler weight. Must be in [0, 4] but was -1"},
      {"log capacity 63",
       [&](AggregatorStateProto* s) { sampler(s, "05", 1, 63); },
       "Invalid sampler log capacity. Must be in [0, 62] but was 63"},
      {"negative log capacity",
       [&](AggregatorStateProto* s) { sampler(s, nullptr, 0, -1); },
       "Invalid sampler log capacity. Must be in [0, 62] but was -1"},
      {"weight without log capacity",
       [&](AggregatorStateProto* s) { sampler(s, "05", 1, 0); },
       "Sampler is not initialized but sampled_weight is not zero."},
      // Capacity: one level of k = 3 holds at most 3 values.
      {"more values than the capacity",
       [&](AggregatorStateProto* s) {
         // The smallest k accepted, which makes the budget small enough to exceed with four
         // one-byte values.
         Kll(s)->set_k(3);
         compactor(s)->set_packed_values(Bytes("01020304"));
       },
       "Compactors in proto hold more values than the 3 that the sketch's k "
       "and number of compactors allow."},
      // A run of 4 k copies in six bytes passes the run-length limit, not the
      // capacity of one level of k = 4096.
      {"run beyond the capacity",
       [&](AggregatorStateProto* s) {
         // The bytes feff01 are the varint 32766, which unzigzags to 16383, and adding 1 gives a
         // run of 16384. That is exactly 4 * 4096, so the run limit lets it through and the budget
         // of 4096 has to stop it.
         Kll(s)->set_k(4096);
         compactor(s)->set_delta_run_length_encoded_values(Bytes("0500feff01"));
       },
       "Compactors in proto hold more values than the 4096 that the sketch's "
       "k and number of compactors allow."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KllStateContents contents;
    // Together with the checks at the end of the loop, the marker shows that a refused state
    // leaves the caller's contents untouched, even when the fault is found only after levels were
    // decoded.
    contents.k = 77;
    const absl::Status status = Read(State(c.change), &contents);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(std::string(status.message()), c.message);
    EXPECT_EQ(contents.k, 77);
    EXPECT_TRUE(contents.levels.empty());
  }
}

// A state whose levels are all empty is read when it carries a sampler and a
// level above the sampler's, as a sketch that lost its last value to the
// sampler's compaction writes.
TEST(KllStateTest, AllLevelsEmptyWithSamplerIsAccepted) {
  // Log capacity 2 with three levels satisfies the rule that the sampler must have a level above
  // it; the refused states cover the same sampler size with two levels.
  const AggregatorStateProto state = State([](AggregatorStateProto* s) {
    KllQuantilesStateProto* kll = Kll(s);
    kll->mutable_compactors(0)->set_packed_values("");
    kll->add_compactors()->set_packed_values("");
    kll->add_compactors()->set_packed_values("");
    kll->mutable_sampler()->set_sampled_item(Bytes("0c"));
    kll->mutable_sampler()->set_sampled_weight(1);
    kll->mutable_sampler()->set_log_capacity(2);
  });
  KllStateContents contents;
  ASSERT_TRUE(Read(state, &contents).ok());
  // With no values in the levels, the min stays at the state's own 2, and only the sampled item 12
  // raises the max above 9.
  EXPECT_EQ(contents.min, 2);
  EXPECT_EQ(contents.max, 12);
  EXPECT_THAT(contents.levels,
              ElementsAre(ElementsAre(), ElementsAre(), ElementsAre()));
  EXPECT_EQ(contents.sampled_item, 12);
  EXPECT_EQ(contents.sampled_weight, 1);
  EXPECT_EQ(contents.log_capacity, 2);
}

// A sketch of k 3 that merges a state of two levels, one value at the bottom,
// adds its second level with capacity 2 and so retires the bottom level into
// a new sampler: that compaction keeps or drops the single value by the
// generator's bit. With either outcome the sketch's own state must read back
// into a fresh sketch that counts the same and writes the same state; at
// least one of the seeds drops the value.
TEST(KllStateTest, SketchThatLostItsLastValueRoundTrips) {
  const AggregatorStateProto merged = State([](AggregatorStateProto* s) {
    // Two values are counted but one is held, so the single value in the bottom level is the only
    // one that can be lost.
    s->set_num_values(2);
    KllQuantilesStateProto* kll = Kll(s);
    kll->set_k(3);
    kll->set_min(Bytes("05"));
    kll->set_max(Bytes("05"));
    kll->mutable_compactors(0)->set_packed_values(Bytes("05"));
    kll->add_compactors()->set_packed_values("");
  });
  // Takes the generator by reference because BitGenRef refers to it without owning it; the
  // generator must outlive the sketch. Both callers below declare theirs before the sketch, so it
  // is destroyed after.
  auto make = [](std::mt19937_64& random) {
    KllQuantileOptions options;
    options.inv_eps = 1000;
    options.inv_delta = 100000;
    options.k = 3;
    options.random_source = absl::BitGenRef(random);
    return KLLQuantile::Create(options);
  };
  int lost = 0;
  // Each seed starts a fresh generator and a fresh sketch, so the outcomes do not depend on one
  // another and a failing seed can be rerun alone.
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    absl::StatusOr<std::unique_ptr<KLLQuantile>> sketch = make(random);
    ASSERT_TRUE(sketch.ok());
    ASSERT_TRUE((*sketch)->MergeFromProtoStatus(merged).ok());
    ASSERT_EQ((*sketch)->num_values(), 2);
    bool holds_none = true;
    // Looks into the sketch itself, since num_values stays 2 whether or not the value survived.
    for (const std::vector<int64_t>& level : (*sketch)->impl().compactors()) {
      holds_none = holds_none && level.empty();
    }
    lost += holds_none ? 1 : 0;

    AggregatorStateProto written;
    ASSERT_TRUE((*sketch)->SerializeToProtoStatus(&written).ok());
    KllStateContents contents;
    ASSERT_TRUE(Read(written, &contents).ok());
    EXPECT_EQ(contents.levels.size(), 2);
    // Log capacity 1 with two levels is the smallest state that CanHoldNoValue admits. It is
    // expected for every seed, because the bottom level is retired whichever way the bit falls.
    EXPECT_EQ(contents.log_capacity, 1);

    // A different seed from the first sketch's, so the restored sketch does not start from the
    // same random stream and the equality below cannot rest on that.
    std::mt19937_64 other_random(seed + 100);
    absl::StatusOr<std::unique_ptr<KLLQuantile>> restored = make(other_random);
    ASSERT_TRUE(restored.ok());
    ASSERT_TRUE((*restored)->MergeFromProtoStatus(written).ok());
    EXPECT_EQ((*restored)->num_values(), 2);
    EXPECT_EQ((*restored)->min(), 5);
    EXPECT_EQ((*restored)->max(), 5);
    AggregatorStateProto rewritten;
    ASSERT_TRUE((*restored)->SerializeToProtoStatus(&rewritten).ok());
    // Compares the full serialized messages, which covers the levels, sampler and bounds at once;
    // hex keeps a mismatch readable.
    EXPECT_EQ(Hex(rewritten.SerializeAsString()),
              Hex(written.SerializeAsString()));
  }
  // Guards the test itself: if no seed dropped the value, the round trip of a sketch with empty
  // levels would never have been exercised.
  EXPECT_GT(lost, 0);
}

// Level capacities shrink by a factor of two thirds and are rounded up, as 4096, 2731 and 1821
// show. That series sums to less than 3 k, and rounding or raising a level to the minimum adds at
// most 3 for each, which gives the bound checked for the largest k and 62 levels.
TEST(KllStateTest, CapacityGrowsWithTheLevels) {
  EXPECT_EQ(KllStateCapacity(3, 1), 3);
  EXPECT_EQ(KllStateCapacity(3, 3), 9);  // deeper levels count 3 each
  EXPECT_EQ(KllStateCapacity(4096, 3), 4096 + 2731 + 1821);
  EXPECT_EQ(KllStateCapacity(4096, 0), 0);
  // Bounded by 3 k plus 3 per level.
  EXPECT_LE(KllStateCapacity(536870908, 62), 3 * int64_t{536870908} + 3 * 62);
}

TEST(KllStateTest, OptionsFromState) {
  struct Case {
    const char* name;
    // Null is distinct from a function that does nothing: the first leaves the state without
    // compactors, the second adds one without a form.
    std::function<void(Compactor*)> first;  // null: no compactor
    int32_t encoding;
  };
  const Case cases[] = {
      {"none", nullptr, kPackedValues},
      {"no form", [](Compactor*) {}, kPackedValues},
      {"packed", [](Compactor* c) { c->set_packed_values(""); }, kPackedValues},
      {"diff", [](Compactor* c) { c->set_diff_encoded_packed_values(""); },
       kDiffEncodedPackedValues},
      {"other", [](Compactor* c) { c->mutable_other_values(); }, kPackedValues},
      {"run length",
       [](Compactor* c) { c->set_delta_run_length_encoded_values(""); },
       kRlePreferred},
      {"diff with preference",
       [](Compactor* c) {
         c->set_diff_encoded_packed_values_with_rle_preference("");
       },
       kRlePreferred},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AggregatorStateProto state = State([&](AggregatorStateProto* s) {
      Kll(s)->clear_compactors();
      if (c.first) {
        c.first(Kll(s)->add_compactors());
        // A second compactor in the diff form follows every first one, so an implementation that
        // looked at any level but the first would return the wrong encoding in most rows.
        Kll(s)->add_compactors()->set_diff_encoded_packed_values("");
      }
      // ReadKllState would refuse both this k and the inv_eps of 0. Here they must come through
      // unchanged, so checking them is left to whoever uses the options.
      Kll(s)->set_k(-7);  // not checked here
      Kll(s)->set_inv_eps(0);
    });
    absl::StatusOr<KllQuantileOptions> options = KllOptionsFromState(state);
    ASSERT_TRUE(options.ok()) << options.status();
    EXPECT_EQ(options->compactor_encoding, c.encoding);
    EXPECT_EQ(options->k, -7);
    EXPECT_EQ(options->inv_eps, 0);
    EXPECT_EQ(options->inv_delta, 100000);
    EXPECT_FALSE(options->use_fitted_k);
    // A state says nothing about randomness, so the source stays unset.
    EXPECT_FALSE(options->random_source.has_value());
  }
}

TEST(KllStateTest, OptionsFromStateRefusals) {
  AggregatorStateProto variance = State();
  // The extension is still present, so the type alone causes the refusal, and the message names
  // the type found.
  variance.set_type(VARIANCE);
  absl::StatusOr<KllQuantileOptions> options = KllOptionsFromState(variance);
  EXPECT_EQ(options.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(std::string(options.status().message()),
            "Aggregator is of type VARIANCE; expected KLL_QUANTILES");

  AggregatorStateProto bare = State();
  // The type is right this time. Unlike ReadKllState, which answers both faults with one message,
  // this function gives the missing extension its own.
  bare.ClearExtension(KllQuantilesStateProto::kll_quantiles_state);
  options = KllOptionsFromState(bare);
  EXPECT_EQ(options.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(std::string(options.status().message()),
            "AggregatorStateProto missing kll_quantiles_state extension");
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
