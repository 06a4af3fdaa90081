// Self-relative layout: revision, padding, control word, then the offsets of
// owner, group, SACL and DACL (0 when absent) from the descriptor's start.
#include "platform/win32/security_descriptor_size.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kest::win32 {
namespace {

constexpr std::uint16_t kSelfRelative = 0x8000;
constexpr std::uint16_t kSaclPresent = 0x0010;
constexpr std::uint16_t kDaclPresent = 0x0004;
constexpr size_t kHeaderSize = 20;

template <typename T>
T ReadAt(const unsigned char* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(value));
  return value;
}

// A SID: revision, count of sub-authorities, 6-byte authority, the counts.
size_t SidEnd(const unsigned char* bytes, std::uint32_t offset) {
  if (offset == 0) return 0;
  return offset + 8 + 4 * size_t{bytes[offset + 1]};
}

// An ACL: revision, padding, then its whole size in 16 bits.
size_t AclEnd(const unsigned char* bytes, std::uint32_t offset) {
  if (offset == 0) return 0;
  return offset + ReadAt<std::uint16_t>(bytes, offset + 2);
}

}  // namespace

size_t SelfRelativeDescriptorSize(const void* descriptor) {
  const auto* bytes = static_cast<const unsigned char*>(descriptor);
  const auto control = ReadAt<std::uint16_t>(bytes, 2);
  if ((control & kSelfRelative) == 0) return 0;
  size_t end = kHeaderSize;
  end = std::max(end, SidEnd(bytes, ReadAt<std::uint32_t>(bytes, 4)));
  end = std::max(end, SidEnd(bytes, ReadAt<std::uint32_t>(bytes, 8)));
  if ((control & kSaclPresent) != 0) {
    end = std::max(end, AclEnd(bytes, ReadAt<std::uint32_t>(bytes, 12)));
  }
  if ((control & kDaclPresent) != 0) {
    end = std::max(end, AclEnd(bytes, ReadAt<std::uint32_t>(bytes, 16)));
  }
  return end;
}

}  // namespace kest::win32
