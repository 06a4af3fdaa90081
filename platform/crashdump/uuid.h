// 128-bit identifiers of reports and clients, with their text form.
#ifndef KEST_PLATFORM_CRASHDUMP_UUID_H_
#define KEST_PLATFORM_CRASHDUMP_UUID_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace crashpad {

struct UUID {
  uint32_t data_1 = 0;
  uint16_t data_2 = 0;
  uint16_t data_3 = 0;
  uint8_t data_4[2] = {};
  uint8_t data_5[6] = {};

  // A random (version 4, RFC 4122 variant) id from the system's generator.
  // False when the generator fails; the id is then unchanged.
  bool InitializeWithNew();

  // Parses the 36-character text form (either case); false on anything else.
  bool InitializeFromString(std::string_view text);

  // Lowercase "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x".
  std::string ToString() const;

  bool IsZero() const { return *this == UUID(); }

  friend bool operator==(const UUID&, const UUID&) = default;
};

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_UUID_H_
