// KeysetPublicKeyVerify: the PublicKeyVerify of a keyset's enabled ECDSA
// public keys.
#ifndef KEST_PLATFORM_AEAD_KEYSET_PUBLIC_KEY_VERIFY_H_
#define KEST_PLATFORM_AEAD_KEYSET_PUBLIC_KEY_VERIFY_H_

#include <memory>
#include <vector>

#include "platform/aead/key_entry.h"
#include "platform/aead/public_key_verify.h"

namespace kest::aead {

class KeysetPublicKeyVerify : public PublicKeyVerify {
 public:
  // Every entry has its ECDSA verifier.
  explicit KeysetPublicKeyVerify(
      std::shared_ptr<const std::vector<KeyEntry>> entries)
      : entries_(std::move(entries)) {}

  absl::Status Verify(absl::string_view signature,
                      absl::string_view data) const override;

 private:
  std::shared_ptr<const std::vector<KeyEntry>> entries_;
};

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_KEYSET_PUBLIC_KEY_VERIFY_H_
