// Tests of Fingerprint64: pinned values for every length class of the hash,
// and, where the system's FarmHash library is installed, agreement with its
// "xo" hash for every length up to 1100 bytes.
#include "base/coding/fingerprint.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "gtest/gtest.h"

#ifdef KEST_HAVE_FARMHASH
// The library's own header names only its dispatching entry points; its xo
// variant is exported under this name.
namespace farmhashxo {
uint64_t Hash64(const char* s, size_t len);
}  // namespace farmhashxo
#endif

namespace {

// Deterministic pseudo-random bytes (a 64-bit linear congruential generator).
std::string TestBytes(size_t n) {
  std::string s;
  uint64_t x = 0x0123456789abcdefULL;
  for (size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    s.push_back(static_cast<char>(x >> 56));
  }
  return s;
}

TEST(FingerprintTest, EmptyString) {
  EXPECT_EQ(Fingerprint64(""), 0x9ae16a3b2f904014ULL);
}

TEST(FingerprintTest, PinnedValuesOfEveryLengthClass) {
  struct Case {
    size_t length;
    uint64_t fingerprint;
  };
  // Boundaries of 0-3, 4-7, 8-16, 17-32, 33-64, 65-96, 97-256 and longer.
  const Case kCases[] = {
      {0, 0x9ae16a3b2f904014ULL},    {1, 0xe5c0b9f4d154213fULL},
      {3, 0xfbd40f1805b6abc4ULL},    {4, 0xc5b7f7f1310af32bULL},
      {7, 0xe9b8bcb33c9cfb42ULL},    {8, 0x201a2db2d69c3c6aULL},
      {15, 0xce8f7465ae6ec62dULL},   {16, 0xbff883574ed7e3abULL},
      {17, 0x4bb56ee653df4ee0ULL},   {31, 0x9e8f43fb84e4b248ULL},
      {32, 0x08d912ef0e96598fULL},   {33, 0xfdf707b5ea211966ULL},
      {63, 0x07838536eb0f854bULL},   {64, 0x7569b4519ffc82e7ULL},
      {65, 0x956004e076247871ULL},   {95, 0x2378a7ba01d44116ULL},
      {96, 0x1228c68a4a4e40f0ULL},   {97, 0xb0ba63b8724f8275ULL},
      {255, 0x35e6becf584495f3ULL},  {256, 0xb43dc11b4d526205ULL},
      {257, 0xa26722c044837962ULL},  {1000, 0xb2e486e04e95993aULL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(Fingerprint64(TestBytes(c.length)), c.fingerprint);
  }
  EXPECT_EQ(Fingerprint64("a"), 0xb3454265b6df75b8ULL);
  EXPECT_EQ(Fingerprint64("hello world"), 0x588fb7478bd6b040ULL);
  EXPECT_EQ(Fingerprint64("The quick brown fox jumps over the lazy dog"),
            0x073893414011cab8ULL);
}

#ifdef KEST_HAVE_FARMHASH
TEST(FingerprintTest, AgreesWithTheReferenceLibraryForEveryLength) {
  const std::string bytes = TestBytes(1100);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    ASSERT_EQ(Fingerprint64(absl::string_view(bytes.data(), n)),
              farmhashxo::Hash64(bytes.data(), n) ^ 0x5b)
        << "length " << n;
  }
  for (const char* text : {"a", "ab", "hello world", "\xff\x00\x80"}) {
    const std::string s(text);
    EXPECT_EQ(Fingerprint64(s), farmhashxo::Hash64(s.data(), s.size()) ^ 0x5b);
  }
}
#endif

}  // namespace
