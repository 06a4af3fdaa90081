// Generation, parsing and formatting of UUIDs.
#include "platform/crashdump/uuid.h"

#include <sys/random.h>

#include <cstdio>

namespace crashpad {
namespace {

// Fills a UUID from random bytes or from text and prints it back. Both initializers build a
// 16-byte array and touch the object only at the end, through FromBytes, so a failure leaves it
// unchanged.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void FromBytes(const uint8_t bytes[16], UUID* uuid) {
  // The first byte is the most significant, whatever the host's order: 12 34 56 78 becomes
  // 0x12345678 and prints in that order.
  uuid->data_1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                 (uint32_t{bytes[2]} << 8) | bytes[3];
  uuid->data_2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  uuid->data_3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 2; ++i) uuid->data_4[i] = bytes[8 + i];
  for (int i = 0; i < 6; ++i) uuid->data_5[i] = bytes[10 + i];
}

}  // namespace

bool UUID::InitializeWithNew() {
  uint8_t bytes[16];
  // Fewer than 16 bytes also counts as failure.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return false;
  }
  // Puts the version in the high four bits (a7 becomes 47); the next line sets the top two bits to
  // binary 10 (ff becomes bf).
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  FromBytes(bytes, this);
  return true;
}

bool UUID::InitializeFromString(std::string_view text) {
  if (text.size() != 36) return false;
  uint8_t bytes[16];
  size_t out = 0;
  for (size_t i = 0; i < text.size();) {
    // The groups between dashes have even lengths, so text[i + 1] stays within the group and the
    // 32 digits fill exactly 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[out++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  FromBytes(bytes, this);
  return true;
}

std::string UUID::ToString() const {
  char text[37];
  std::snprintf(text, sizeof text,
                "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", data_1,
                data_2, data_3, data_4[0], data_4[1], data_5[0], data_5[1],
                data_5[2], data_5[3], data_5[4], data_5[5]);
  return text;
}

}  // namespace crashpad
