// Hash64 against reference values of an independent implementation, over the
// lengths that take each branch of the mixing (short, one block, tails).
#include "aggregation/ops/hash64.h"

#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

TEST(Hash64Test, MatchesReferenceValues) {
  const struct {
    const char* hex;
    uint64_t hash;
  } cases[] = {
      {"", 0x176e3bc8de21ae68ULL},
      {"61", 0x2d8e7ffdd57e8ae0ULL},
      {"61626364656667", 0x975f75771e4e7c59ULL},
      {"6162636465666768", 0x45d6e3dabdaa46d9ULL},
      {"616263646566676869", 0x79cc0fe9bed4f5d9ULL},
      {"000102030405060708090a0b0c0d0e0f", 0x65f3740d858e315eULL},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e",
       0x96e81b4ab4c1d7adULL},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       0x477818da810995c7ULL},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021"
       "222324252627",
       0xe6653e9b49d03196ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(Hash64(absl::HexStringToBytes(c.hex)), c.hash);
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
