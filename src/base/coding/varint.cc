// Base-128 varint encoding and bounded decoding.
#include "base/coding/varint.h"

#include <cstdint>

namespace {

constexpr uint8_t kContinuation = 0x80;

template <typename T>
char* EncodeVarint(char* out, T value) {
  uint8_t* p = reinterpret_cast<uint8_t*>(out);
  while (value >= kContinuation) {
    *p++ = static_cast<uint8_t>(value) | kContinuation;
    value >>= 7;
  }
  *p++ = static_cast<uint8_t>(value);
  return reinterpret_cast<char*>(p);
}

// At least kMaxVarint64Bytes readable bytes: no limit test per byte. The
// tenth byte supplies only bit 63, so anything but 0 or 1 there is invalid.
const char* ParseVarint64Fast(const uint8_t* p, uint64_t* value) {
  uint64_t result = 0;
  for (int i = 0; i < kMaxVarint64Bytes - 1; ++i) {
    const uint64_t byte = p[i];
    result |= (byte & 0x7f) << (7 * i);
    if (byte < kContinuation) {
      *value = result;
      return reinterpret_cast<const char*>(p + i + 1);
    }
  }
  const uint64_t last = p[kMaxVarint64Bytes - 1];
  if (last > 1) return nullptr;
  *value = result | (last << 63);
  return reinterpret_cast<const char*>(p + kMaxVarint64Bytes);
}

// Fewer than kMaxVarint64Bytes bytes before the limit, so at most nine can be
// read: a varint still continuing after its ninth byte cannot end in time.
const char* ParseVarint64Slow(const uint8_t* p, const uint8_t* limit,
                              uint64_t* value) {
  uint64_t result = 0;
  for (int i = 0; i < kMaxVarint64Bytes - 1 && p < limit; ++i, ++p) {
    const uint64_t byte = *p;
    result |= (byte & 0x7f) << (7 * i);
    if (byte < kContinuation) {
      *value = result;
      return reinterpret_cast<const char*>(p + 1);
    }
  }
  return nullptr;
}

}  // namespace

char* EncodeVarint32(char* out, uint32_t value) {
  return EncodeVarint(out, value);
}

char* EncodeVarint64(char* out, uint64_t value) {
  return EncodeVarint(out, value);
}

const char* ParseVarint64WithLimit(const char* p, const char* limit,
                                   uint64_t* value) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(limit);
  if (end - bytes >= kMaxVarint64Bytes) return ParseVarint64Fast(bytes, value);
  return ParseVarint64Slow(bytes, end, value);
}
