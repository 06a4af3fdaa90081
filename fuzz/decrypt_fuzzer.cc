// Fuzz target: ffi_Decrypt over arbitrary ciphertexts with a fixed keyset of
// a TINK key and a RAW key; the first byte splits off associated data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/serialized_data.h"
#include "integrity/tink/tink_delegate.h"

namespace {

// {primary 0x11223344, key {AesGcmKey of 16 zero bytes, SYMMETRIC, ENABLED,
// 0x11223344, TINK}, key {AesGcmKey of 16 0x01 bytes, ..., id 7, RAW}}
std::string Keyset() {
  auto key = [](char fill, const std::string& id, char prefix) {
    const std::string url = "type.googleapis.com/google.crypto.tink.AesGcmKey";
    const std::string value = "\x1a\x10" + std::string(16, fill);
    std::string key_data = "\x0a" + std::string(1, static_cast<char>(url.size())) + url +
                           "\x12" + std::string(1, static_cast<char>(value.size())) +
                           value + "\x18\x01";
    std::string k = "\x0a" + std::string(1, static_cast<char>(key_data.size())) +
                    key_data + "\x10\x01\x18" + id + "\x20" + std::string(1, prefix);
    return "\x12" + std::string(1, static_cast<char>(k.size())) + k;
  };
  const std::string id = "\xc4\xe6\x88\x89\x01";  // 0x11223344
  return "\x08" + id + key('\0', id, 1) + key('\x01', "\x07", 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string* const keyset = new std::string(Keyset());
  const size_t ad_size = size == 0 ? 0 : data[0] % 8;
  if (size < 1 + ad_size) return 0;
  SerializedData key{reinterpret_cast<unsigned char*>(const_cast<char*>(keyset->data())),
                     keyset->size()};
  SerializedData ad{const_cast<unsigned char*>(data + 1), ad_size};
  SerializedData ciphertext{const_cast<unsigned char*>(data + 1 + ad_size),
                            size - 1 - ad_size};
  SerializedData plaintext = ffi_Decrypt(key, ciphertext, ad);
  ffi_FreeSerializedData(&plaintext);
  return 0;
}
