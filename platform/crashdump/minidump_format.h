// Constants of the published minidump layout and little-endian stores for
// writing its packed structures field by field.
#ifndef KEST_PLATFORM_CRASHDUMP_MINIDUMP_FORMAT_H_
#define KEST_PLATFORM_CRASHDUMP_MINIDUMP_FORMAT_H_

#include <cstdint>
#include <cstring>

namespace crashpad::minidump {

// Gives the numbers and byte-level helpers for laying out a minidump without overlaying structs on
// the buffer. The Store functions return the next position, so calls can be chained field after
// field, and shifting makes the byte order the same on any host. The caller has to provide enough
// room, as nothing here checks bounds.
inline constexpr uint32_t kSignature = 0x504d444d;  // "MDMP"
inline constexpr uint32_t kVersion = 0xa793;

enum StreamType : uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
  kMiscInfoStream = 15,
  kLastReservedStream = 0xffff,
};

// Sizes of the packed structures.
inline constexpr uint32_t kHeaderSize = 32;
// Three 32-bit fields, 3 * 4 = 12 bytes: stream type, data size and file offset.
inline constexpr uint32_t kDirectoryEntrySize = 12;
inline constexpr uint32_t kSystemInfoSize = 56;
inline constexpr uint32_t kMiscInfoSize = 24;
inline constexpr uint32_t kExceptionStreamSize = 168;
inline constexpr uint32_t kThreadSize = 48;
// Spelled out rather than taken from sizeof, because a compiler aligning the 64-bit fields to 8
// would pad 108 up to 112.
inline constexpr uint32_t kModuleSize = 108;
inline constexpr uint32_t kMemoryDescriptorSize = 16;
inline constexpr uint32_t kContextSize = 1232;
inline constexpr uint32_t kMaxExceptionParameters = 15;

inline constexpr uint16_t kProcessorArchitectureAmd64 = 9;
inline constexpr uint32_t kPlatformWin32Nt = 2;
inline constexpr uint8_t kProductTypeWorkstation = 1;
inline constexpr uint32_t kMiscProcessId = 0x1;
inline constexpr uint32_t kMiscProcessTimes = 0x2;
inline constexpr uint32_t kFixedFileInfoSignature = 0xfeef04bd;
inline constexpr uint32_t kFixedFileInfoVersion = 0x00010000;

// Little-endian stores at `p`; each returns the position after the field.
inline uint8_t* Store8(uint8_t* p, uint8_t v) {
  *p = v;
  return p + 1;
}
// Low byte first: 0xa793 is stored as 93 a7.
inline uint8_t* Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  return p + 2;
}
inline uint8_t* Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + 4;
}
inline uint8_t* Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + 8;
}
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace crashpad::minidump

#endif  // KEST_PLATFORM_CRASHDUMP_MINIDUMP_FORMAT_H_
