// Tests of the gamma-code table and the bit stream.
#include "base/coding/bit_coding.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace {

// Checks the gamma codes at three levels: single table entries, their packing into bytes, and
// decoding, both of whole streams and of broken ones. The expected codes are written out by hand,
// because a round trip alone would also pass if encoder and decoder shared the same mistake.
struct GammaCase {
  uint32_t value;
  uint32_t code;  // first bit lowest
  int length;
};

const GammaCase kGammaCases[] = {
    {1, 0b0, 1},        {2, 0b001, 3},     {3, 0b101, 3},
    {4, 0b00011, 5},    {5, 0b01011, 5},   {7, 0b11011, 5},
    {128, 0x007f, 15},  {255, 0x7f7f, 15},
};

TEST(BitCodingTest, TableHoldsCodeAndLength) {
  for (const GammaCase& c : kGammaCases) {
    SCOPED_TRACE(c.value);
    const uint32_t entry = GammaCode(c.value);
    EXPECT_EQ(entry & 0xffffff, c.code);
    EXPECT_EQ(static_cast<int>(entry >> 24), c.length);
  }
}

TEST(BitCodingTest, CodesArePackedLowestBitFirst) {
  BitEncoder be;
  be.PutGamma(2);  // 1 0 0
  be.PutGamma(3);  // 1 0 1
  be.PutGamma(1);  // 0
  // Bits 0, 3 and 5 are set, which gives 1 + 8 + 32 = 0x29; bit 7 is padding.
  EXPECT_EQ(be.bytes(), "\x29");  // bits 0..6: 1 0 0 1 0 1 0
}

TEST(BitCodingTest, RoundTripOfEveryCode) {
  CheckGammaRoundTrip();  // fatal on any mismatch
  BitEncoder be;
  for (uint32_t v : {255u, 1u, 17u, 128u}) be.PutGamma(v);
  BitDecoder bd(be.bytes().data(), be.bytes().size());
  for (uint32_t want : {255u, 1u, 17u, 128u}) {
    uint32_t v = 0;
    ASSERT_TRUE(bd.GetGamma(&v));
    EXPECT_EQ(v, want);
  }
}

TEST(BitCodingTest, DecoderFailsWhenTheBitsRunOut) {
  BitEncoder be;
  be.PutGamma(255);  // 15 bits: two bytes
  uint32_t v = 0;
  // The first byte holds the seven ones and the zero, so decoding fails on the first of the seven
  // low bits.
  BitDecoder truncated(be.bytes().data(), 1);
  EXPECT_FALSE(truncated.GetGamma(&v));
  BitDecoder empty(nullptr, 0);
  EXPECT_FALSE(empty.GetGamma(&v));
  // Five bytes give 40 one-bits, so the decoder stops at the 32nd through its length limit, not
  // through lack of input.
  const std::string ones(5, '\xff');  // a unary prefix longer than 31 bits
  BitDecoder too_long(ones.data(), ones.size());
  EXPECT_FALSE(too_long.GetGamma(&v));
}

}  // namespace
