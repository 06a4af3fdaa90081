// Fuzz target: binary keysets from outside, read with and without secret
// material, and the primitives of those that read.
#include <cstddef>
#include <cstdint>

#include "absl/strings/string_view.h"
#include "platform/aead/keyset_handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const absl::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto secret = kest::aead::KeysetHandle::ReadWithSecret(bytes);
  if (secret.ok()) {
    auto aead = (*secret)->GetAead();
    if (aead.ok()) {
      auto sealed = (*aead)->Encrypt("text", "ad");
      if (sealed.ok()) (void)(*aead)->Decrypt(sealed->view(), "ad");
    }
    (void)(*secret)->SerializeWithSecret();
  }
  auto public_keyset = kest::aead::KeysetHandle::ReadNoSecret(bytes);
  if (public_keyset.ok()) {
    auto verify = (*public_keyset)->GetPublicKeyVerify();
    if (verify.ok()) (void)(*verify)->Verify(bytes, bytes);
  }
  return 0;
}
