// Fingerprint64: FarmHash's published 64-bit "xo" hash, which picks by input
// length among the "na", "xo" and "uo" variants, then a fixed exclusive-or.
#include "base/coding/fingerprint.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

using Pair = std::pair<uint64_t, uint64_t>;

// Multipliers shared by all variants. They are odd, so multiplying by one modulo 2^64 loses no
// information. Changing any of them changes fingerprints that may already be stored.
constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t kFingerprintMask = 0x5b;

// Loads are little-endian whatever the host, so that values are portable.
inline uint64_t Fetch64(const char* p) {
  uint8_t b[8];
  std::memcpy(b, p, sizeof(b));
  uint64_t v = 0;
  // Starting from b[7] leaves b[0] in the lowest byte.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

// The result is widened to 64 bits so that callers can shift and multiply it without losing the
// top bits.
inline uint64_t Fetch32(const char* p) {
  uint8_t b[4];
  std::memcpy(b, p, sizeof(b));
  return uint64_t{b[0]} | uint64_t{b[1]} << 8 | uint64_t{b[2]} << 16 |
         uint64_t{b[3]} << 24;
}

inline uint64_t Rotate(uint64_t v, int shift) {
  // A shift of 0 is handled apart because v << 64 would be undefined.
  return shift == 0 ? v : (v >> shift) | (v << (64 - shift));
}

// Folds the top 17 bits into the lowest 17. Multiplication carries differences only upwards, so
// this is how high bits come to affect low ones.
inline uint64_t ShiftMix(uint64_t v) { return v ^ (v >> 47); }

// Not symmetric: v enters both rounds and u only the first, so swapping the arguments changes the
// hash.
inline uint64_t HashLen16(uint64_t u, uint64_t v, uint64_t mul) {
  uint64_t a = (u ^ v) * mul;
  a ^= a >> 47;
  uint64_t b = (v ^ a) * mul;
  b ^= b >> 47;
  return b * mul;
}

// Like HashLen16, but the second round ends with a rotation by r in place of the shift and
// exclusive-or.
inline uint64_t H(uint64_t x, uint64_t y, uint64_t mul, int r) {
  uint64_t a = (x ^ y) * mul;
  a ^= a >> 47;
  const uint64_t b = (y ^ a) * mul;
  return Rotate(b, r) * mul;
}

// Mixes four words into a running pair of seeds. c keeps the sum from before x and y are added, so
// the two results depend on the words in different ways.
inline Pair WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y,
                                   uint64_t z, uint64_t a, uint64_t b) {
  a += w;
  b = Rotate(b + a + z, 21);
  const uint64_t c = a;
  a += x;
  a += y;
  b += Rotate(a, 44);
  return {a + z, b + c};
}

inline Pair WeakHashLen32WithSeeds(const char* s, uint64_t a, uint64_t b) {
  return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16),
                                Fetch64(s + 24), a, b);
}

// --- The "na" variant ---

uint64_t NaHashLen0to16(const char* s, size_t len) {
  // The two 8-byte loads overlap below 16 bytes: at length 10 they cover bytes 0 to 7 and 2 to 9.
  // Nothing past the input is read, and the length goes into the multiplier.
  if (len >= 8) {
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = Fetch64(s) + k2;
    const uint64_t b = Fetch64(s + len - 8);
    const uint64_t c = Rotate(b, 37) * mul + a;
    const uint64_t d = (Rotate(a, 25) + b) * mul;
    return HashLen16(c, d, mul);
  }
  if (len >= 4) {
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = Fetch32(s);
    // The same overlap with 4-byte loads: at length 5 they cover bytes 0 to 3 and 1 to 4.
    return HashLen16(len + (a << 3), Fetch32(s + len - 4), mul);
  }
  if (len > 0) {
    // The picks are bytes 0, 0, 0 for length 1, then 0, 1, 1 for length 2 and 0, 1, 2 for length
    // 3, so no byte is missed. The unsigned casts keep the result independent of whether char is
    // signed.
    const uint8_t a = static_cast<uint8_t>(s[0]);
    const uint8_t b = static_cast<uint8_t>(s[len >> 1]);
    const uint8_t c = static_cast<uint8_t>(s[len - 1]);
    const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
    const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
    return ShiftMix(y * k2 ^ z * k0) * k2;
  }
  return k2;
}

// Reads the first 16 and the last 16 bytes, which overlap below length 32; at 17 the second half
// starts at byte 1.
uint64_t NaHashLen17to32(const char* s, size_t len) {
  const uint64_t mul = k2 + len * 2;
  const uint64_t a = Fetch64(s) * k1;
  const uint64_t b = Fetch64(s + 8);
  const uint64_t c = Fetch64(s + len - 8) * mul;
  const uint64_t d = Fetch64(s + len - 16) * k2;
  return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d,
                   a + Rotate(b + k2, 18) + c, mul);
}

uint64_t NaHashLen33to64(const char* s, size_t len) {
  const uint64_t mul = k2 + len * 2;
  const uint64_t a = Fetch64(s) * k2;
  const uint64_t b = Fetch64(s + 8);
  const uint64_t c = Fetch64(s + len - 8) * mul;
  const uint64_t d = Fetch64(s + len - 16) * k2;
  const uint64_t y = Rotate(a + b, 43) + Rotate(c, 30) + d;
  const uint64_t z = HashLen16(y, a + Rotate(b + k2, 18) + c, mul);
  const uint64_t e = Fetch64(s + 16) * mul;
  const uint64_t f = Fetch64(s + 24);
  const uint64_t g = (y + Fetch64(s + len - 32)) * mul;
  const uint64_t h = (z + Fetch64(s + len - 24)) * mul;
  return HashLen16(Rotate(e + f, 43) + Rotate(g, 30) + h,
                   e + Rotate(f + a, 18) + g, mul);
}

uint64_t NaHash64(const char* s, size_t len) {
  if (len <= 16) return NaHashLen0to16(s, len);
  if (len <= 32) return NaHashLen17to32(s, len);
  if (len <= 64) return NaHashLen33to64(s, len);

  // Longer inputs: 64-byte blocks, then the last 64 bytes (which may overlap
  // the final block) finish the state.
  constexpr uint64_t seed = 81;
  uint64_t x = seed;
  uint64_t y = seed * k1 + 113;
  uint64_t z = ShiftMix(y * k2 + 113) * k2;
  Pair v = {0, 0};
  Pair w = {0, 0};
  x = x * k2 + Fetch64(s);

  // Dividing len - 1 keeps at least one byte for the tail. At length 100, end is s + 64 and last64
  // is s + 36; at length 128 both are s + 64, so the final full block is hashed once, by the tail
  // step.
  const char* const end = s + ((len - 1) / 64) * 64;
  const char* const last64 = end + ((len - 1) & 63) - 63;
  // The body runs before the test, so the input must be longer than 64 bytes; otherwise end would
  // equal s at the start and the loop would step past it.
  do {
    x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
    y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + Fetch64(s + 40);
    z = Rotate(z + w.first, 33) * k1;
    // v must be updated before w: it takes the old w.first, and both read x, y and z as the lines
    // above left them.
    v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
    w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
    std::swap(z, x);
    s += 64;
  } while (s != end);

  // The added term is even, so the multiplier stays odd while depending on the data.
  const uint64_t mul = k1 + ((z & 0xff) << 1);
  s = last64;
  // Adds the tail's length less one, 35 for 100 bytes, so that the length itself affects the
  // result.
  w.first += ((len - 1) & 63);
  v.first += w.first;
  w.first += v.first;
  x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * mul;
  y = Rotate(y + v.second + Fetch64(s + 48), 42) * mul;
  x ^= w.second * 9;
  y += v.first * 9 + Fetch64(s + 40);
  z = Rotate(z + w.first, 33) * mul;
  v = WeakHashLen32WithSeeds(s, v.second * mul, x + w.first);
  w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
  std::swap(z, x);
  return HashLen16(HashLen16(v.first, w.first, mul) + ShiftMix(y) * k0 + z,
                   HashLen16(v.second, w.second, mul) + x, mul);
}

// --- The "uo" variant, used for inputs longer than 256 bytes ---

uint64_t UoHash64WithSeeds(const char* s, size_t len, uint64_t seed0,
                           uint64_t seed1) {
  uint64_t x = seed0;
  uint64_t y = seed1 * k2 + 113;
  uint64_t z = ShiftMix(y * k2) * k2;
  Pair v = {seed0, seed1};
  Pair w = {0, 0};
  uint64_t u = x - z;
  x *= k2;
  // The mask can add only 0, 2, 128 or 130, which leaves the multiplier odd.
  const uint64_t mul = k2 + (u & 0x82);

  // The tail is split off as in NaHash64. At length 257 four blocks go through the loop and the
  // last 64 bytes start at byte 193.
  const char* const end = s + ((len - 1) / 64) * 64;
  const char* const last64 = end + ((len - 1) & 63) - 63;
  do {
    // Each of the eight words is added once before the rotations and again after them, at least
    // once on each side, into different state variables.
    const uint64_t a0 = Fetch64(s);
    const uint64_t a1 = Fetch64(s + 8);
    const uint64_t a2 = Fetch64(s + 16);
    const uint64_t a3 = Fetch64(s + 24);
    const uint64_t a4 = Fetch64(s + 32);
    const uint64_t a5 = Fetch64(s + 40);
    const uint64_t a6 = Fetch64(s + 48);
    const uint64_t a7 = Fetch64(s + 56);
    x += a0 + a1;
    y += a2;
    z += a3;
    v.first += a4;
    v.second += a5 + a1;
    w.first += a6;
    w.second += a7;

    x = Rotate(x, 26);
    x *= 9;
    y = Rotate(y, 29);
    z *= mul;
    v.first = Rotate(v.first, 33);
    v.second = Rotate(v.second, 30);
    w.first ^= x;
    w.first *= 9;
    z = Rotate(z, 32);
    z += w.second;
    w.second += z;
    z *= 9;
    // u holds one state word back for the next step; the swap with z further down passes it on.
    std::swap(u, y);

    z += a0 + a6;
    v.first += a2;
    v.second += a3;
    w.first += a4;
    w.second += a5 + a6;
    x += a1;
    y += a7;

    y += v.first;
    // x - y is taken after y has changed and is used again for w.second; x may change only after
    // that second use.
    v.first += x - y;
    v.second += w.first;
    w.first += v.second;
    w.second += x - y;
    x += w.second;
    w.second = Rotate(w.second, 34);
    std::swap(u, z);
    s += 64;
  } while (s != end);

  // The fetches below read from s, so it must move to the tail first. These 64 bytes may repeat
  // some that the loop has already mixed.
  s = last64;
  u *= 9;
  v.second = Rotate(v.second, 28);
  v.first = Rotate(v.first, 20);
  w.first += ((len - 1) & 63);
  u += y;
  y += u;
  x = Rotate(y - x + v.first + Fetch64(s + 8), 37) * mul;
  y = Rotate(y ^ v.second ^ Fetch64(s + 48), 42) * mul;
  x ^= w.second * 9;
  y += v.first + Fetch64(s + 40);
  z = Rotate(z + w.first, 33) * mul;
  v = WeakHashLen32WithSeeds(s, v.second * mul, x + w.first);
  w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
  // Joins the two halves of the state with different mixers, then mixes the pair once more into 64
  // bits.
  return H(HashLen16(v.first + x, w.first ^ y, mul) + z - u,
           H(v.second + y, w.second + z, k2, 30) ^ x, k2, 31);
}

// --- The "xo" variant ---

uint64_t XoH32(const char* s, size_t len, uint64_t mul, uint64_t seed0 = 0,
               uint64_t seed1 = 0) {
  // With len = 32 the four loads cover each byte once. The seeds let a caller chain in the results
  // of earlier pieces.
  uint64_t a = Fetch64(s) * k1;
  uint64_t b = Fetch64(s + 8);
  const uint64_t c = Fetch64(s + len - 8) * mul;
  const uint64_t d = Fetch64(s + len - 16) * k2;
  const uint64_t u = Rotate(a + b, 43) + Rotate(c, 30) + d + seed0;
  const uint64_t v = a + Rotate(b + k2, 18) + c + seed1;
  a = ShiftMix((u ^ v) * mul);
  b = ShiftMix((v ^ a) * mul);
  return b;
}

// Hashes the first and the last 32 bytes: at length 40 the second piece starts at byte 8. Only
// mul1 depends on the length.
uint64_t XoHashLen33to64(const char* s, size_t len) {
  const uint64_t mul0 = k2 - 30;
  const uint64_t mul1 = k2 - 30 + 2 * len;
  const uint64_t h0 = XoH32(s, 32, mul0);
  const uint64_t h1 = XoH32(s + len - 32, 32, mul1);
  return ((h1 * mul1) + h0) * mul1;
}

uint64_t XoHashLen65to96(const char* s, size_t len) {
  const uint64_t mul0 = k2 - 114;
  const uint64_t mul1 = k2 - 114 + 2 * len;
  const uint64_t h0 = XoH32(s, 32, mul0);
  const uint64_t h1 = XoH32(s + 32, 32, mul1);
  // The last piece takes both earlier hashes as seeds, so it depends on the whole input. It may
  // overlap the second piece: at length 70 it starts at byte 38.
  const uint64_t h2 = XoH32(s + len - 32, 32, mul1, h0, h1);
  return (h2 * 9 + (h0 >> 17) + (h1 >> 21)) * mul1;
}

// The tests must stay in ascending order, as each relies on the ones before it for its lower
// bound. So 96 bytes go to XoHashLen65to96, 97 to NaHash64 and 257 to UoHash64WithSeeds.
uint64_t XoHash64(const char* s, size_t len) {
  if (len <= 16) return NaHashLen0to16(s, len);
  if (len <= 32) return NaHashLen17to32(s, len);
  if (len <= 64) return XoHashLen33to64(s, len);
  if (len <= 96) return XoHashLen65to96(s, len);
  if (len <= 256) return NaHash64(s, len);
  return UoHash64WithSeeds(s, len, 81, 0);
}

}  // namespace

uint64_t Fingerprint64(absl::string_view bytes) {
  // The exclusive-or can be undone, so it adds no collisions. For empty input k2 ends in 0x4f,
  // which becomes 0x14.
  return XoHash64(bytes.data(), bytes.size()) ^ kFingerprintMask;
}
