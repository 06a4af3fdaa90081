// Hand encoding of protobuf wire bytes for golden tests: each field written
// out by number and wire type, independent of any generated code.
#ifndef KEST_PLATFORM_AEAD_TESTING_WIRE_BYTES_H_
#define KEST_PLATFORM_AEAD_TESTING_WIRE_BYTES_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

namespace kest::aead::testing {

inline std::string Varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// A varint field (wire type 0).
inline std::string VarintField(int number, uint64_t value) {
  return Varint(static_cast<uint64_t>(number) << 3) + Varint(value);
}

// A length-delimited field (wire type 2).
inline std::string BytesField(int number, absl::string_view bytes) {
  return Varint((static_cast<uint64_t>(number) << 3) | 2) +
         Varint(bytes.size()) + std::string(bytes);
}

inline constexpr char kAesGcmTypeUrl[] =
    "type.googleapis.com/google.crypto.tink.AesGcmKey";
inline constexpr char kEcdsaPublicTypeUrl[] =
    "type.googleapis.com/google.crypto.tink.EcdsaPublicKey";

// Keyset.Key {key_data {type_url, value, key_material_type}, status, key_id,
// output_prefix_type}; zero values are left out, as proto3 writes them.
inline std::string KeyBytes(absl::string_view type_url, absl::string_view value,
                            int material, int status, uint32_t key_id,
                            int prefix) {
  std::string key_data = BytesField(1, type_url) + BytesField(2, value);
  if (material != 0) key_data += VarintField(3, material);
  std::string key = BytesField(1, key_data);
  if (status != 0) key += VarintField(2, status);
  if (key_id != 0) key += VarintField(3, key_id);
  if (prefix != 0) key += VarintField(4, prefix);
  return key;
}

// Keyset {primary_key_id, key...} of already encoded keys.
inline std::string KeysetBytes(uint32_t primary,
                               std::initializer_list<std::string> keys) {
  std::string out = primary != 0 ? VarintField(1, primary) : "";
  for (const std::string& key : keys) out += BytesField(2, key);
  return out;
}

// AesGcmKey {key_value (3)} with version 0 left out.
inline std::string AesGcmKeyBytes(absl::string_view key) {
  return BytesField(3, key);
}

// EcdsaPublicKey {params {hash_type, curve, encoding}, x, y}.
inline std::string EcdsaPublicKeyBytes(absl::string_view x, absl::string_view y,
                                       int encoding, int hash = 3,
                                       int curve = 2) {
  const std::string params =
      VarintField(1, hash) + VarintField(2, curve) + VarintField(3, encoding);
  return BytesField(2, params) + BytesField(3, x) + BytesField(4, y);
}

// Material types, statuses and prefixes by their wire numbers.
inline constexpr int kSymmetric = 1, kAsymmetricPrivate = 2,
                     kAsymmetricPublic = 3;
inline constexpr int kEnabled = 1, kDisabled = 2;
inline constexpr int kTink = 1, kLegacy = 2, kRaw = 3, kCrunchy = 4;
inline constexpr int kP1363 = 1, kDer = 2;

}  // namespace kest::aead::testing

#endif  // KEST_PLATFORM_AEAD_TESTING_WIRE_BYTES_H_
