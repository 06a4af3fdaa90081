// Tests of varint encoding and bounded decoding, on both decoding paths: with
// fewer than ten bytes before the limit and with at least ten.
#include "base/coding/varint.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace {

constexpr uint64_t kUntouched = 0xdeadbeefcafef00dULL;

struct EncodeCase {
  uint64_t value;
  std::string bytes;
};

const EncodeCase kEncodeCases[] = {
    {0, std::string("\x00", 1)},
    {1, "\x01"},
    {127, "\x7f"},
    {128, "\x80\x01"},
    {300, "\xac\x02"},
    {16383, "\xff\x7f"},
    {16384, "\x80\x80\x01"},
    {0xffffffffULL, "\xff\xff\xff\xff\x0f"},
    {1ULL << 63, "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"},
    {~0ULL, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
};

TEST(VarintTest, EncodesEveryLength) {
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.value);
    char buf[kMaxVarint64Bytes];
    char* end = EncodeVarint64(buf, c.value);
    EXPECT_EQ(std::string(buf, end), c.bytes);
    if (c.value <= 0xffffffffULL) {
      end = EncodeVarint32(buf, static_cast<uint32_t>(c.value));
      EXPECT_EQ(std::string(buf, end), c.bytes);
    }
  }
}

TEST(VarintTest, ParsesWithTheLimitRightAfterAndWithRoomToSpare) {
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.value);
    // Exactly the varint: the byte-by-byte path for fewer than ten bytes.
    uint64_t value = kUntouched;
    const char* p = c.bytes.data();
    EXPECT_EQ(ParseVarint64WithLimit(p, p + c.bytes.size(), &value),
              p + c.bytes.size());
    EXPECT_EQ(value, c.value);

    // Followed by more bytes: the path without per-byte limit tests.
    const std::string padded = c.bytes + std::string(12, '\xff');
    value = kUntouched;
    p = padded.data();
    EXPECT_EQ(ParseVarint64WithLimit(p, p + padded.size(), &value),
              p + c.bytes.size());
    EXPECT_EQ(value, c.value);

    // The limit before the last byte.
    value = kUntouched;
    p = c.bytes.data();
    EXPECT_EQ(ParseVarint64WithLimit(p, p + c.bytes.size() - 1, &value),
              nullptr);
    EXPECT_EQ(value, kUntouched);
  }
}

struct FailCase {
  const char* name;
  std::string bytes;
};

const FailCase kFailCases[] = {
    {"empty", ""},
    {"continuation at the limit", "\xac"},
    {"tenth byte 2", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"},
    {"tenth byte continues",
     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81\x01\x00"},
    {"nine continuing bytes", "\xff\xff\xff\xff\xff\xff\xff\xff\xff"},
};

TEST(VarintTest, RejectsInvalidAndTruncatedVarintsLeavingTheValue) {
  for (const FailCase& c : kFailCases) {
    SCOPED_TRACE(c.name);
    uint64_t value = kUntouched;
    const char* p = c.bytes.data();
    EXPECT_EQ(ParseVarint64WithLimit(p, p + c.bytes.size(), &value), nullptr);
    EXPECT_EQ(value, kUntouched);
  }
}

}  // namespace
