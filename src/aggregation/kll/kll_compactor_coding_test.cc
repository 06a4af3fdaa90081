// Byte forms of a level: the documented run-length examples as hex, every
// decoder error, the value budget, and round trips of each form.
#include "aggregation/kll/kll_compactor_coding.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks the level codec from both sides: encoders are compared with hex strings worked out by
// hand, and decoders are fed hex and must return either the values or an exact message. Most tests
// are tables of cases run through one loop, with the hex or case name attached so a failure shows
// its row. Each decode starts from an empty vector because decoders append. The budget is
// unlimited except in the budget test. A last test sends random sorted levels through all three
// forms.
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// Output is lowercase, so the expected literals must be lowercase too.
std::string Hex(const std::string& bytes) { return absl::BytesToHexString(bytes); }
std::string Bytes(const std::string& hex) { return absl::HexStringToBytes(hex); }

ValueBudget Unlimited() { return ValueBudget{kNoLimit, 0}; }

// The first value is a plain varint and stands for one copy. Each later unit keeps a tag in its
// low two bits and x in the rest: tag 2 adds x to the value and keeps the run length, tag 1 adds 1
// and changes the length by unzigzag(x), tag 0 adds x and reads the length change from a following
// varint. The length starts at 1.
TEST(KllCompactorCodingTest, RunLengthExamples) {
  struct Case {
    std::vector<int64_t> values;
    const char* hex;
  };
  // In 05 00 02 08 01, 5 is one copy; 00 02 is difference 0 with change +1, two more 5s; 08 01 is
  // difference 2 with change -1, a single 7. So the remaining copies of the first value form a run
  // of their own with difference 0.
  const Case cases[] = {
      {{1, 2, 3}, "010606"},
      {{5, 5, 7}, "05020a"},
      {{5, 5, 5, 7}, "0500020801"},
      {{3, 4, 4}, "0309"},
      {{-1, -1, 0}, "ffffffffffffffffff010206"},
      {{}, ""},
      {{9}, "09"},
      // Lengths 1, 3, 1: a change of +2 with difference 1, then -2 with 2.
      {{0, 1, 1, 1, 3}, "00110803"},
  };
  for (const Case& c : cases) {
    std::string encoded;
    EncodeRunLengthValues(c.values, &encoded);
    EXPECT_EQ(Hex(encoded), c.hex);
    std::vector<int64_t> decoded;
    ValueBudget budget = Unlimited();
    ASSERT_TRUE(DecodeRunLengthValues(encoded, 100, &budget, &decoded).ok())
        << c.hex;
    EXPECT_EQ(decoded, c.values) << c.hex;
    // The budget must count values, not units or bytes: the three bytes 05 00 02 alone already
    // count three.
    EXPECT_EQ(budget.used, static_cast<int64_t>(c.values.size()));
  }
}

// Decodes bytes directly, without the encoder, so an error made alike in both directions can't
// cancel out. Here 0a is tag 2 with x = 2, taking 5 to 7.
TEST(KllCompactorCodingTest, RunLengthDecodesHandWrittenUnits) {
  struct Case {
    const char* hex;
    std::vector<int64_t> values;
  };
  const Case cases[] = {
      {"050a06", {5, 7, 8}},
      {"0706", {7, 8}},
      {"0502", {5, 5}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> decoded;
    ValueBudget budget = Unlimited();
    ASSERT_TRUE(DecodeRunLengthValues(Bytes(c.hex), 100, &budget, &decoded).ok())
        << c.hex;
    EXPECT_EQ(decoded, c.values) << c.hex;
  }
}

TEST(KllCompactorCodingTest, RunLengthErrors) {
  struct Case {
    const char* hex;
    int64_t max_run_length;
    const char* message;
  };
  // Positions are byte offsets of the unit's first byte, so a bad length is reported at its unit,
  // not at the length varint. Overlong varints fail in their last byte: the tenth byte of a 64-bit
  // varint may carry one bit and the fifth of a 32-bit one four, so 02 and 10 overflow.
  const Case cases[] = {
      {"80", 100, "invalid varint64"},
      {"0580", 100, "invalid varint64"},
      {"ffffffffffffffffff02", 100, "invalid varint64"},
      {"0503", 100, "unrecognized code unit with tag=3 at position 1"},
      {"05020203", 100, "unrecognized code unit with tag=3 at position 3"},
      {"0508", 100, "invalid varint32"},
      {"050880", 100, "invalid varint32"},
      {"0508ffffffff10", 100, "invalid varint32"},
      // x = 2^32 with tag 1.
      {"058180808040", 100,
       "value 4294967296 is out of bounds (position=1);  tag=1"},
      // Length 1 + unzigzag(1) = 0.
      {"050801", 100, "invalid length=0 at position=1"},
      // Tag 1 with zigzag 5 (-3): length -2.
      {"0515", 100, "invalid length=-2 at position=1"},
      // Length 1 + 4 = 5 against a limit of 4.
      {"050808", 4, "invalid length=5 at position=1"},
      // The difference 2^62 - 1 twice wraps below the previous value.
      {"05feffffffffffffffff01feffffffffffffffff01", 100,
       "elements not sorted starting from position=11"},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> decoded;
    ValueBudget budget = Unlimited();
    const absl::Status status =
        DecodeRunLengthValues(Bytes(c.hex), c.max_run_length, &budget, &decoded);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.hex;
    EXPECT_EQ(status.message(), c.message) << c.hex;
  }
}

TEST(KllCompactorCodingTest, RunLengthsAreComputedInSixtyFourBits) {
  // Length 1 + (2^31 - 1) = 2^31, just above the limit for the largest k; in
  // 32 bits it would wrap to a negative number.
  std::vector<int64_t> decoded;
  ValueBudget budget = Unlimited();
  // The limit is 2147483632, 16 below 2^31. The bytes fe ff ff ff 0f are 2^32 - 2, which unzigzags
  // to 2^31 - 1.
  const absl::Status status = DecodeRunLengthValues(
      Bytes("0508feffffff0f"), 4 * int64_t{536870908}, &budget, &decoded);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "invalid length=2147483648 at position=1");
}

// A run-length level can expand far beyond its byte count, so input size alone doesn't bound
// memory; the budget does.
TEST(KllCompactorCodingTest, BudgetBoundsWhatEveryDecoderProduces) {
  // One byte per run of 4 copies: 100 such bytes are 400 values.
  std::string rle = Bytes("050806");  // 5 once, then 7 four times
  for (int i = 0; i < 100; ++i) rle += Bytes("02");  // 7 four times more
  std::string packed = Bytes("010203");

  struct Case {
    const char* name;
    // Captureless lambdas convert to this pointer type, which gives the three decoders one
    // signature and hides the extra run-length limit.
    absl::Status (*decode)(const std::string&, ValueBudget*, std::vector<int64_t>*);
    std::string bytes;
    int64_t fits;  // the values it decodes to
  };
  const Case cases[] = {
      {"run-length",
       [](const std::string& b, ValueBudget* budget, std::vector<int64_t>* out) {
         return DecodeRunLengthValues(b, 100, budget, out);
       },
       rle, 1 + 4 + 100 * 4},
      {"packed",
       [](const std::string& b, ValueBudget* budget, std::vector<int64_t>* out) {
         return DecodePackedValues(b, budget, out);
       },
       packed, 3},
      {"diff",
       [](const std::string& b, ValueBudget* budget, std::vector<int64_t>* out) {
         return DecodeDiffValues(b, budget, out);
       },
       packed, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> decoded;
    // Starts with 7 values already used, as if earlier levels had been decoded: decoders must add
    // to the count, not reset it, and filling the budget exactly is allowed.
    ValueBudget exact{c.fits + 7, 7};
    EXPECT_TRUE(c.decode(c.bytes, &exact, &decoded).ok());
    EXPECT_EQ(exact.used, exact.capacity);

    decoded.clear();
    // Leaves room for one value fewer than the bytes hold. The message names the whole capacity,
    // not the room left.
    ValueBudget short_by_one{c.fits + 6, 7};
    const absl::Status status = c.decode(c.bytes, &short_by_one, &decoded);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(status.message(),
              "Compactors in proto hold more values than the " +
                  std::to_string(c.fits + 6) +
                  " that the sketch's k and number of compactors allow.");
    // Some values may have been appended before the refusal, but never the full level.
    EXPECT_LT(static_cast<int64_t>(decoded.size()), c.fits);
  }
}

TEST(KllCompactorCodingTest, PackedAndDiffForms) {
  // Negative values are not zigzag coded: -1 is written as its unsigned 64-bit pattern and takes
  // ten bytes. In the diff form only the first value pays that; the step from -1 to 0 is 01, and
  // the repeated 300 becomes 00.
  const std::vector<int64_t> sorted = {-1, 0, 300, 300, 301};
  std::string packed;
  EncodePackedValues(sorted, &packed);
  EXPECT_EQ(Hex(packed), "ffffffffffffffffff0100ac02ac02ad02");
  std::string diff;
  EncodeDiffValues(sorted, &diff);
  EXPECT_EQ(Hex(diff), "ffffffffffffffffff0101ac020001");

  for (const std::string* bytes : {&packed, &diff}) {
    std::vector<int64_t> decoded;
    ValueBudget budget = Unlimited();
    // Comparing addresses picks the decoder that matches the encoding.
    const absl::Status status = bytes == &packed
                                    ? DecodePackedValues(*bytes, &budget, &decoded)
                                    : DecodeDiffValues(*bytes, &budget, &decoded);
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(decoded, sorted);
  }
}

TEST(KllCompactorCodingTest, PackedAndDiffErrors) {
  const std::string packed_message =
      "Error while parsing packed_values in compactors.";
  const std::string diff_message =
      "Error while parsing diff_encoded_packed_values in compactors.";
  struct Case {
    const char* hex;
    bool diff;
    std::string message;
  };
  // The first byte of 0180 is a complete value; 80 promises another byte that never comes.
  const Case cases[] = {
      {"0180", false, packed_message},
      {"ffffffffffffffffff02", false, packed_message},
      {"0180", true, diff_message},
      // 5, then + (2^64 - 1): wraps to 4, below its predecessor.
      {"05ffffffffffffffffff01", true, diff_message},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> decoded;
    ValueBudget budget = Unlimited();
    const absl::Status status =
        c.diff ? DecodeDiffValues(Bytes(c.hex), &budget, &decoded)
               : DecodePackedValues(Bytes(c.hex), &budget, &decoded);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.hex;
    EXPECT_EQ(status.message(), c.message) << c.hex;
  }
}

TEST(KllCompactorCodingTest, RunLengthPreference) {
  // 2^62 is the first difference that no longer fits beside the two tag bits in 64 bits, so the
  // cases sit on both sides of it.
  const int64_t big = int64_t{1} << 62;
  struct Case {
    std::vector<int64_t> sorted;
    bool preferred;
  };
  const Case cases[] = {
      {{}, false},
      {{4}, false},
      {{4, 4}, false},          // 1 equal pair, not above 2 / 2
      {{4, 4, 4}, true},        // 2 > 1
      {{4, 4, 4, 5}, false},    // 2, not above 2
      {{4, 4, 4, 4, 5}, true},  // 3 > 2
      {{0, 0, 0, 0, big - 1}, true},
      {{0, 0, 0, 0, big}, false},  // spans 2^62
      {{-big, -big, -big, -big, -1}, true},
      {{-big, -big, -big, -big, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrefersRunLength(c.sorted), c.preferred)
        << ::testing::PrintToString(c.sorted);
  }
}

// The fixed seed repeats the same levels on every run.
TEST(KllCompactorCodingTest, RandomSortedLevelsRoundTripInEveryForm) {
  std::mt19937_64 random(42);
  for (int round = 0; round < 200; ++round) {
    std::vector<int64_t> values(random() % 300);
    // Spread runs from 1 to 2^62: small ones give long runs, large ones long varints. Values lie
    // within a range of that many integers, so the span stays below 2^62 as EncodeRunLengthValues
    // requires.
    const uint64_t spread = uint64_t{1} << (random() % 63);
    for (int64_t& v : values) {
      v = static_cast<int64_t>(random() % spread) - static_cast<int64_t>(spread / 2);
    }
    // The diff and run-length forms accept only ascending input.
    std::sort(values.begin(), values.end());

    std::string packed, diff, rle;
    EncodePackedValues(values, &packed);
    EncodeDiffValues(values, &diff);
    EncodeRunLengthValues(values, &rle);
    std::vector<int64_t> a, b, c;
    ValueBudget budget = Unlimited();
    ASSERT_TRUE(DecodePackedValues(packed, &budget, &a).ok());
    ASSERT_TRUE(DecodeDiffValues(diff, &budget, &b).ok());
    // A level has at most 299 values, so a limit of 300 can't reject a run even when all are
    // equal.
    ASSERT_TRUE(DecodeRunLengthValues(rle, 300, &budget, &c).ok());
    EXPECT_THAT(a, ElementsAreArray(values));
    EXPECT_THAT(b, ElementsAreArray(values));
    EXPECT_THAT(c, ElementsAreArray(values));
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
