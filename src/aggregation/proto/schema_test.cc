// Wire bytes, presence, defaults, required fields, extension registration
// and descriptor options of the aggregator schemas.
#include <string>

#include "absl/strings/escaping.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/proto/custom_value_type.pb.h"
#include "aggregation/proto/kll_quantiles.pb.h"
#include "aggregation/proto/message_set.pb.h"
#include "aggregation/proto/variance.pb.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

// Pins the aggregator schemas to exact wire bytes, so that a changed field number, type or
// presence rule shows up as a failing test. Most cases build a message with setters and compare
// its hex form, and several parse the same hex back to check presence and values. The two state
// constants serve both directions. The last tests read descriptors instead of messages, checking
// extension ranges and the options attached to enum values.
std::string Hex(const google::protobuf::MessageLite& message) {
  return absl::BytesToHexString(message.SerializeAsString());
}

// A failed parse is recorded but does not stop the test, since the fatal ASSERT macros need a
// function returning void. The caller still gets the message, so it checks presence before reading
// further. Parsing also fails when a required field is missing.
template <typename Message>
Message Parse(absl::string_view hex) {
  Message message;
  EXPECT_TRUE(message.ParseFromString(absl::HexStringToBytes(hex)));
  return message;
}

// A tag is the field number times 8 plus the wire type. For the extension, 111 * 8 + 2 = 890,
// which as a varint is fa 06. Its 18 bytes are two doubles, each with one tag byte and eight
// little-endian bytes.
constexpr char kVarianceStateHex[] =
    "086f1004"                        // type VARIANCE, num_values 4
    "fa0612"                          // extension 111, 18 bytes
    "090000000000000440"              // mean 2.5
    "110000000000001440";             // scaled_variance 5

// The extension tag is 113 * 8 + 2 = 906, or 8a 07. The length 0x17 is the sum of the parts below:
// 3 + 3 + 3 + 3 + 7 + 4 = 23. A change to a nested field must also adjust this length and any
// enclosing one.
constexpr char kKllStateHex[] =
    "087110032004"                    // type KLL_QUANTILES, 3 values, INT64
    "8a0717"                          // extension 113, 23 bytes
    "08c801"                          // k 200
    "10e807"                          // inv_eps 1000
    "1a0101" "220105"                 // min 1, max 5
    "2a050a03010503"                  // one packed compactor: 1 5 3
    "32021801";                       // sampler with log_capacity 1

TEST(AggregatorSchemaTest, VarianceStateBytes) {
  AggregatorStateProto state;
  state.set_type(VARIANCE);
  state.set_num_values(4);
  VarianceStateProto* variance =
      state.MutableExtension(VarianceStateProto::variance_state);
  variance->set_mean(2.5);
  variance->set_scaled_variance(5);
  EXPECT_EQ(Hex(state), kVarianceStateHex);

  const auto parsed = Parse<AggregatorStateProto>(kVarianceStateHex);
  // Reading an absent extension would give a default message, so presence is checked first.
  ASSERT_TRUE(parsed.HasExtension(VarianceStateProto::variance_state));
  EXPECT_EQ(parsed.GetExtension(VarianceStateProto::variance_state)
                .scaled_variance(),
            5);
}

TEST(AggregatorSchemaTest, KllStateBytes) {
  AggregatorStateProto state;
  state.set_type(KLL_QUANTILES);
  state.set_num_values(3);
  state.set_value_type(DefaultOpsType::INT64);
  KllQuantilesStateProto* kll =
      state.MutableExtension(KllQuantilesStateProto::kll_quantiles_state);
  kll->set_k(200);
  kll->set_inv_eps(1000);
  // These values are raw encoded bytes given as C string literals, which end at the first zero
  // byte, so an encoded 0 could not be written this way.
  kll->set_min("\x01");
  kll->set_max("\x05");
  kll->add_compactors()->set_packed_values("\x01\x05\x03");
  kll->mutable_sampler()->set_log_capacity(1);
  EXPECT_EQ(Hex(state), kKllStateHex);

  const auto parsed = Parse<AggregatorStateProto>(kKllStateHex);
  ASSERT_TRUE(parsed.HasExtension(KllQuantilesStateProto::kll_quantiles_state));
  const KllQuantilesStateProto& read =
      parsed.GetExtension(KllQuantilesStateProto::kll_quantiles_state);
  ASSERT_EQ(read.compactors_size(), 1);
  EXPECT_EQ(read.compactors(0).compactor_values_case(),
            KllQuantilesStateProto::Compactor::kPackedValues);
  // Only log_capacity was set, and the absent weight must stay distinguishable from a weight of 0.
  EXPECT_FALSE(read.sampler().has_sampled_weight());
}

// The forms share one oneof, so each case sets a single member on a fresh compactor. Fields 1 to 5
// are length-delimited, which gives the tags 0a, 12, 1a, 22 and 2a. The third form nests a
// message, hence its second tag and length.
TEST(AggregatorSchemaTest, EveryCompactorFormHasItsFieldNumber) {
  const struct {
    // A plain function pointer is enough because the lambdas capture nothing; a capturing lambda
    // would not convert to it.
    void (*set)(KllQuantilesStateProto::Compactor*);
    const char* hex;
  } cases[] = {
      {[](auto* c) { c->set_packed_values("\x07"); }, "0a0107"},
      {[](auto* c) { c->set_diff_encoded_packed_values("\x07"); }, "120107"},
      {[](auto* c) { c->mutable_other_values()->add_values("\x07"); },
       "1a030a0107"},
      {[](auto* c) { c->set_delta_run_length_encoded_values("\x07"); },
       "220107"},
      {[](auto* c) {
         c->set_diff_encoded_packed_values_with_rle_preference("\x07");
       },
       "2a0107"},
  };
  for (const auto& c : cases) {
    KllQuantilesStateProto::Compactor compactor;
    c.set(&compactor);
    EXPECT_EQ(Hex(compactor), c.hex);
  }
}

// These fields track presence, so calling a setter writes the field even when the value equals its
// default. In the first string, 08 00, 10 00 and 20 00 are fields 1, 2 and 4, each holding 0.
TEST(AggregatorSchemaTest, ZeroValuesThatAreSetAreWritten) {
  AggregatorStateProto state;
  state.set_type(AGGREGATOR_TYPE_UNSPECIFIED);
  state.set_num_values(0);
  state.set_value_type(0);
  EXPECT_EQ(Hex(state), "080010002000");
  KllQuantilesStateProto::Sampler sampler;
  sampler.set_sampled_weight(0);
  sampler.set_log_capacity(0);
  EXPECT_EQ(Hex(sampler), "10001800");
}

TEST(AggregatorSchemaTest, EncodingVersionDefaultsToOne) {
  const auto state = Parse<AggregatorStateProto>("086f1000");
  // The getter returns the default although the field is absent, so only the has method tells an
  // unset version from an explicit 1.
  EXPECT_FALSE(state.has_encoding_version());
  EXPECT_EQ(state.encoding_version(), 1);
  EXPECT_FALSE(state.has_value_type());
  EXPECT_EQ(state.value_type(), 0);
}

TEST(AggregatorSchemaTest, RequiredFieldsMustBePresent) {
  const struct {
    const char* name;
    const char* hex;
  } cases[] = {{"no type", "1000"}, {"no num_values", "086f"}, {"empty", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AggregatorStateProto state;
    // The bytes are well formed, as the partial parse below shows; the full parse fails only
    // because a required field is missing.
    EXPECT_FALSE(state.ParseFromString(absl::HexStringToBytes(c.hex)));
    EXPECT_TRUE(state.ParsePartialFromString(absl::HexStringToBytes(c.hex)));
    EXPECT_FALSE(state.IsInitialized());
  }
  AggregatorStatsProto stats;
  EXPECT_FALSE(stats.IsInitialized());
  // Setting 0 is enough, since a required field needs presence and not a nonzero value.
  stats.set_num_values(0);
  EXPECT_TRUE(stats.IsInitialized());
}

// An empty compactor is still written as a tag and a zero length, so the number of compactors
// survives a round trip even when one has no form.
TEST(AggregatorSchemaTest, CompactorWithoutAFormIsLegal) {
  KllQuantilesStateProto kll;
  kll.add_compactors();
  EXPECT_EQ(Hex(kll), "2a00");
  const auto parsed = Parse<KllQuantilesStateProto>("2a00");
  ASSERT_EQ(parsed.compactors_size(), 1);
  EXPECT_EQ(parsed.compactors(0).compactor_values_case(),
            KllQuantilesStateProto::Compactor::COMPACTOR_VALUES_NOT_SET);
}

// A message set wraps each extension in a group: 0b opens it, 10 precedes the type id, 1a precedes
// the length and message, and 0c closes it. The id is the extension's field number, so renumbering
// the extension changes these bytes.
TEST(AggregatorSchemaTest, StateTravelsInAMessageSet) {
  proto2::bridge::MessageSet set;
  AggregatorStateProto* state =
      set.MutableExtension(AggregatorStateProto::message_set_extension);
  state->set_type(VARIANCE);
  state->set_num_values(0);
  // Item group, type id 130046566, message of 4 bytes, end of group.
  constexpr char kHex[] = "0b10e6b4813e1a04086f10000c";
  EXPECT_EQ(Hex(set), kHex);

  const auto parsed = Parse<proto2::bridge::MessageSet>(kHex);
  ASSERT_TRUE(parsed.HasExtension(AggregatorStateProto::message_set_extension));
  EXPECT_EQ(
      parsed.GetExtension(AggregatorStateProto::message_set_extension).type(),
      VARIANCE);
}

TEST(AggregatorSchemaTest, StatsCarryTheVarianceExtension) {
  AggregatorStatsProto stats;
  stats.set_num_values(2);
  VarianceStatsProto* variance =
      stats.MutableExtension(VarianceStatsProto::variance_stats);
  variance->set_mean(1);
  // An explicit zero still takes its tag and eight bytes, which brings the extension to 18 bytes.
  variance->set_variance(0);
  // num_values 2; extension 111 of 18 bytes: mean 1.0, variance 0.0.
  EXPECT_EQ(Hex(stats),
            "0802fa0612"
            "09000000000000f03f"
            "110000000000000000");
}

TEST(AggregatorSchemaTest, ExtensionRangesAreTheDeclaredOnes) {
  const google::protobuf::Descriptor* stats =
      AggregatorStatsProto::descriptor();
  const int stats_numbers[] = {108, 109, 111, 112, 113,
                               115, 116, 117, 120, 121};
  // Fatal, because the loop below indexes ten ranges and must not run past the end.
  ASSERT_EQ(stats->extension_range_count(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(stats->extension_range(i)->start, stats_numbers[i]);
    // The end is exclusive, so each range holds exactly one number.
    EXPECT_EQ(stats->extension_range(i)->end, stats_numbers[i] + 1);
  }
  const google::protobuf::Descriptor* state =
      AggregatorStateProto::descriptor();
  ASSERT_EQ(state->extension_range_count(), 1);
  EXPECT_EQ(state->extension_range(0)->start, 100);
  // Also exclusive: the state accepts extensions 100 to 122, which include the 111 and 113 used
  // above.
  EXPECT_EQ(state->extension_range(0)->end, 123);
}

TEST(AggregatorSchemaTest, ValueTypeOptions) {
  const google::protobuf::EnumDescriptor* ids =
      DefaultOpsType::Id_descriptor();
  const struct {
    int id;
    int counterpart;
  } signed_types[] = {{1, 5}, {2, 6}, {3, 7}, {4, 8}};
  // Each signed id maps to the id four higher, for example 4 to 8. The link runs one way, so 8
  // itself carries no counterpart.
  for (const auto& c : signed_types) {
    const auto& options = ids->FindValueByNumber(c.id)->options();
    ASSERT_TRUE(options.HasExtension(DefaultOpsType::unsigned_counterpart));
    EXPECT_EQ(options.GetExtension(DefaultOpsType::unsigned_counterpart),
              c.counterpart);
  }
  EXPECT_FALSE(ids->FindValueByNumber(8)->options().HasExtension(
      DefaultOpsType::unsigned_counterpart));
  EXPECT_TRUE(ids->FindValueByNumber(12)->options().deprecated());

  const google::protobuf::EnumDescriptor* custom =
      CustomValueType::Id_descriptor();
  ASSERT_EQ(custom->value_count(), 6);
  // Indexes follow declaration order, not the enum numbers. The first value is skipped, so it
  // needs neither a number above 12 nor the class options.
  for (int i = 1; i < custom->value_count(); ++i) {
    const auto* value = custom->value(i);
    // ValueTypeName treats 1 to 12 as built-in ids, so a custom id in that range would be reported
    // under a built-in name.
    EXPECT_GT(value->number(), 12) << value->name();
    EXPECT_FALSE(
        value->options().GetExtension(CustomValueType::value_ops_class).empty());
    EXPECT_FALSE(value->options()
                     .GetExtension(CustomValueType::value_ops_factory_class)
                     .empty());
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
