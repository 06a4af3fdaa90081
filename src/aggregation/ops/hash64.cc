// Hash64: a MurmurHash64A pass over the whole string mixed with its first and
// last eight bytes.
#include "aggregation/ops/hash64.h"

#include <cstddef>

namespace dist_proc {
namespace aggregation {
namespace {

constexpr uint64_t kNoBytes = 0xa5b85c5e198ed849ULL;
constexpr uint64_t kMurmurSeed = 0xec9b9ee68cf8f8ddULL;
constexpr uint64_t kMurmurMul = 0xc6a4a7935bd1e995ULL;
constexpr int kMurmurShift = 47;
constexpr uint64_t kMixMul = 0x9ddfea08eb382d69ULL;

// The `n` (at most 8) bytes at `p` as a little-endian integer.
uint64_t LoadLittleEndian(const char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
  return v;
}

uint64_t MurmurHash64A(absl::string_view s, uint64_t seed) {
  uint64_t h = seed ^ (static_cast<uint64_t>(s.size()) * kMurmurMul);
  size_t pos = 0;
  for (; pos + 8 <= s.size(); pos += 8) {
    uint64_t k = LoadLittleEndian(s.data() + pos, 8);
    k *= kMurmurMul;
    k ^= k >> kMurmurShift;
    k *= kMurmurMul;
    h ^= k;
    h *= kMurmurMul;
  }
  if (pos < s.size()) {
    h ^= LoadLittleEndian(s.data() + pos, s.size() - pos);
    h *= kMurmurMul;
  }
  h ^= h >> kMurmurShift;
  h *= kMurmurMul;
  h ^= h >> kMurmurShift;
  return h;
}

}  // namespace

uint64_t Hash64(absl::string_view bytes) {
  const size_t n = bytes.size();
  const uint64_t a = n >= 8 ? LoadLittleEndian(bytes.data(), 8) : kNoBytes;
  const uint64_t b =
      n > 8 ? LoadLittleEndian(bytes.data() + n - 8, 8) : kNoBytes;
  const uint64_t c = b + MurmurHash64A(bytes, kMurmurSeed);
  const uint64_t s = (a + c) * kMixMul;
  const uint64_t t = ((c ^ s) ^ (s >> 46)) * kMixMul;
  uint64_t h = (t ^ (t >> 47)) * kMixMul;
  // The hash never returns 0 or 1.
  if (h <= 1) h |= 0xfffffffffffffffeULL;
  return h;
}

}  // namespace aggregation
}  // namespace dist_proc
