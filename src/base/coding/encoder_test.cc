// Tests of the byte encoder and its checked clean-up.
#include "base/coding/encoder.h"

#include <cstdint>
#include <string>

#include "base/coding/varint.h"
#include "gtest/gtest.h"

namespace {

// Checks the exact bytes written, a buffer filled to its last byte, and the fatal checks on
// overruns. The death tests give the encoder a limit smaller than the real array, so the overrun
// stays inside valid storage.
TEST(EncoderTest, WritesIntoAnOwnBuffer) {
  Encoder enc(16);
  enc.put8(0x7f);
  enc.put_varint64(300);
  EXPECT_EQ(enc.length(), 3u);
  EXPECT_EQ(enc.avail(), 13u);
  // 300 is 2 * 128 + 44, so the varint is 44 with the continuation bit, 0xac, and then 2.
  EXPECT_EQ(std::string(enc.base(), enc.length()), "\x7f\xac\x02");
}

TEST(EncoderTest, OneVarintFillsATenByteBuffer) {
  char buf[kMaxVarint64Bytes];
  {
    Encoder enc(buf, sizeof(buf));
    // Nine groups of seven bits carry 63 bits and the tenth byte carries the last one.
    enc.put_varint64(~uint64_t{0});
    EXPECT_EQ(enc.avail(), 0u);
  }
  EXPECT_EQ(std::string(buf, sizeof(buf)),
            "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01");
}

// 1 << 40 has 41 significant bits and takes six bytes, four more than the limit allows; skip
// itself checks nothing.
TEST(EncoderDeathTest, DestructorCatchesAWritePastTheLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The real storage is larger than the limit the encoder is given.
  char storage[2 * kMaxVarint64Bytes];
  EXPECT_DEATH(
      {
        Encoder enc(storage, 2);
        enc.skip(EncodeVarint64(enc.ptr(), 1ULL << 40) - enc.ptr());
      },
      "Check failed: buf_ <= limit_");
}

TEST(EncoderDeathTest, PutWithoutRoomFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char storage[2 * kMaxVarint64Bytes];
  EXPECT_DEATH(
      {
        Encoder enc(storage, 2);
        enc.put_varint64(1ULL << 40);
      },
      "Check failed");
  EXPECT_DEATH(
      {
        Encoder enc(storage, 0);
        enc.put8(1);
      },
      "Check failed");
}

}  // namespace
