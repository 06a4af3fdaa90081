// DefaultOps over int64: the varint encoding, bounded decoding, wrapping
// arithmetic, signed order, the hash and the type identifier.
#include "aggregation/ops/default_ops.h"

#include <cstdint>
#include <limits>
#include <string>

#include "absl/strings/escaping.h"
#include "aggregation/ops/hash64.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

// These tests drive DefaultOps through the Ops interface, using one shared instance and int64
// values chosen at the edges of the range. Encoding cases pass through serializing, appending to a
// sink and decoding, so the three must agree on the same bytes. The remaining tests check wrapping
// arithmetic, order, hash and the reported capabilities. No state passes between tests, because
// the shared instance has no data members.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Collects appended bytes into a string.
class StringSink : public strings::ByteSink {
 public:
  void Append(const char* bytes, size_t n) override { out.append(bytes, n); }
  // The bytes are copied before the deleter runs, because the deleter may free them.
  void AppendAndTakeOwnership(char* bytes, size_t n,
                              std::function<void()> deleter) override {
    out.append(bytes, n);
    deleter();
  }
  // Hands the caller's own scratch back, so bytes written there reach the string only through a
  // later Append.
  char* GetAppendBuffer(size_t, size_t, char* scratch, size_t capacity,
                        size_t* result_capacity) override {
    *result_capacity = capacity;
    return scratch;
  }
  std::string out;
};

// Exercised through the interface, as the sketch holds it.
const Ops<int64_t>& TheOps() {
  // A function-local static lives until the program ends, so the returned reference stays valid in
  // each test.
  static const DefaultOps<int64_t> ops;
  return ops;
}

struct EncodingCase {
  int64_t value;
  const char* hex;
};

// Each varint byte holds seven bits, lowest group first, with the high bit set when more follow.
// For 300 the low group is 0x2c, written as ac, and 300 >> 7 leaves 02. Since the pattern is taken
// as unsigned, -1 needs nine full groups and a tenth byte for bit 63.
TEST(DefaultOpsTest, EncodesTheVarintOfTheTwosComplementPattern) {
  const EncodingCase cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7f"},
      {128, "8001"},
      {300, "ac02"},
      {-1, "ffffffffffffffffff01"},
      {kMin, "80808080808080808001"},
      {kMax, "ffffffffffffffff7f"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string want = absl::HexStringToBytes(c.hex);

    // Old contents show that serializing replaces the string, while the sink below must keep its
    // leading x.
    std::string serialized = "previous contents";
    TheOps().SerializeToString(c.value, &serialized);
    EXPECT_EQ(absl::BytesToHexString(serialized), c.hex);

    StringSink sink;
    sink.out = "x";
    TheOps().AppendEncoded(c.value, &sink);
    EXPECT_EQ(sink.out, "x" + want);

    // Starts at a number that no case expects, so a decode that writes nothing fails the check.
    int64_t decoded = 12345;
    EXPECT_EQ(TheOps().Decode(want, &decoded), static_cast<int>(want.size()));
    EXPECT_EQ(decoded, c.value);
  }
}

struct DecodeCase {
  const char* name;
  const char* hex;
  int used;        // -1: refused
  int64_t value;   // when used >= 0
};

// Nine bytes carry 63 bits, so the tenth may add only bit 63: 0 or 1 fits and 2 would overflow. A
// tenth byte of 0 is accepted although kMax encodes in nine bytes, so decoding and encoding again
// can shorten the input.
TEST(DefaultOpsTest, DecodeTakesOneBoundedVarintFromTheStart) {
  const DecodeCase cases[] = {
      {"two bytes", "ac02", 2, 300},
      {"trailing bytes stay unread", "ac02ff", 2, 300},
      {"tenth byte 1", "ffffffffffffffffff01", 10, -1},
      {"tenth byte 0", "ffffffffffffffffff00", 10, kMax},
      {"empty", "", -1, 0},
      {"truncated", "ac", -1, 0},
      {"tenth byte above 1", "ffffffffffffffffff02", -1, 0},
      {"eleven bytes", "ffffffffffffffffffff01", -1, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = absl::HexStringToBytes(c.hex);
    // The marker must survive a refused decode, which leaves the output untouched.
    int64_t out = 777;
    EXPECT_EQ(TheOps().Decode(bytes, &out), c.used);
    EXPECT_EQ(out, c.used >= 0 ? c.value : 777);
  }
}

TEST(DefaultOpsTest, ArithmeticWrapsAroundInTwosComplement) {
  const Ops<int64_t>& ops = TheOps();
  int64_t out = 0;
  // Difference computes its second argument minus its first, here 3 - 5.
  ops.Difference(5, 3, &out);
  EXPECT_EQ(out, -2);
  ops.Difference(-1, kMax, &out);
  EXPECT_EQ(out, kMin);
  ops.Sum(kMax, 1, &out);
  EXPECT_EQ(out, kMin);

  int64_t acc = 10;
  ops.AddTo(5, &acc);
  EXPECT_EQ(acc, 15);
  ops.SubtractFrom(20, &acc);
  EXPECT_EQ(acc, -5);
  acc = kMin;
  ops.SubtractFrom(1, &acc);
  EXPECT_EQ(acc, kMax);

  int64_t value = 7;
  ops.Scale(-3, &value);
  EXPECT_EQ(value, -21);
  value = int64_t{1} << 62;
  ops.Scale(4, &value);  // 2^64 wraps to 0
  EXPECT_EQ(value, 0);
  acc = 1;
  // 1 + (-2 * 6) = -11.
  ops.AddScaled(6, -2, &acc);
  EXPECT_EQ(acc, -11);
  ops.SetZero(&acc);
  EXPECT_EQ(acc, 0);
}

TEST(DefaultOpsTest, OrderIsSigned) {
  EXPECT_TRUE(TheOps().LessThan(-1, 1));
  EXPECT_FALSE(TheOps().LessThan(1, -1));
  EXPECT_FALSE(TheOps().LessThan(3, 3));
  EXPECT_TRUE(TheOps().LessThan(kMin, kMax));
  EXPECT_TRUE(TheOps().Equals(-4, -4));
  EXPECT_FALSE(TheOps().Equals(-4, 4));
}

TEST(DefaultOpsTest, HashesTheLittleEndianBytesOfTheValue) {
  // Reference values from an independent implementation of the hash.
  const struct {
    int64_t value;
    uint64_t hash;
  } cases[] = {
      {0, 0x7588c08081fb4c30ULL},    {1, 0xae1a650fec26962cULL},
      {-1, 0x9f4e5034db738f86ULL},   {300, 0x39fe1102d91c9fd0ULL},
      {kMin, 0x1d7691392a6c2dbaULL}, {kMax, 0x98c3af74913da975ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(TheOps().Hash(c.value), c.hash);
  }
  // 300 is 0x012c, low byte first. The hash input is this fixed eight-byte form and not the
  // two-byte varint.
  const char bytes[8] = {0x2c, 0x01, 0, 0, 0, 0, 0, 0};  // 300
  EXPECT_EQ(TheOps().Hash(300), Hash64(absl::string_view(bytes, 8)));
}

TEST(DefaultOpsTest, DescribesInt64Values) {
  const Ops<int64_t>& ops = TheOps();
  EXPECT_EQ(ops.GetValueType(), DefaultOpsType::INT64);
  EXPECT_EQ(ops.ValueMemoryUsage(), 8);
  EXPECT_FALSE(ops.IsCustomValueType());
  EXPECT_TRUE(ops.IsNumeric());
  EXPECT_TRUE(ops.SupportsCopy() && ops.SupportsSerialization() &&
              ops.SupportsEncoding() && ops.SupportsDifference() &&
              ops.SupportsComparison() && ops.SupportsAccumulation() &&
              ops.SupportsScaling() && ops.SupportsHashing());
  int64_t from = -9;
  int64_t to = 0;
  ops.Copy(from, &to);
  EXPECT_EQ(to, -9);
  // Cleared so that the next check sees what Move wrote, not what Copy left.
  to = 0;
  ops.Move(&from, &to);
  EXPECT_EQ(to, -9);
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
