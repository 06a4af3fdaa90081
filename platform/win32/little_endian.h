// Little-endian integers read from byte buffers, for the PE reader.
#ifndef KEST_PLATFORM_WIN32_LITTLE_ENDIAN_H_
#define KEST_PLATFORM_WIN32_LITTLE_ENDIAN_H_

#include <cstdint>

namespace kest::win32 {

inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) {
  return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_LITTLE_ENDIAN_H_
