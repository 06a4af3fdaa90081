// KeysetPublicKeyVerify: keys are picked by the signature's first five bytes
// before the keys without a prefix are tried; a LEGACY key's signature
// covers the data followed by one zero byte.
#include "platform/aead/keyset_public_key_verify.h"

#include "absl/status/status.h"

namespace kest::aead {
namespace {

absl::Status VerifyWith(const KeyEntry& entry, absl::string_view signature,
                        absl::string_view data) {
  const absl::string_view suffix = entry.prefix_type == proto::LEGACY
                                       ? absl::string_view("\0", 1)
                                       : absl::string_view();
  return entry.ecdsa->Verify(signature, data, suffix);
}

}  // namespace

absl::Status KeysetPublicKeyVerify::Verify(absl::string_view signature,
                                           absl::string_view data) const {
  // No signature scheme here gives one this short.
  if (signature.size() <= kNonRawPrefixSize) {
    return absl::InvalidArgumentError("signature too short");
  }
  const absl::string_view prefix = signature.substr(0, kNonRawPrefixSize);
  for (const KeyEntry& entry : *entries_) {
    if (entry.prefix != prefix) continue;
    if (VerifyWith(entry, signature.substr(kNonRawPrefixSize), data).ok()) {
      return absl::OkStatus();
    }
  }
  for (const KeyEntry& entry : *entries_) {
    if (!entry.prefix.empty()) continue;
    if (VerifyWith(entry, signature, data).ok()) return absl::OkStatus();
  }
  return absl::InvalidArgumentError("signature verification failed");
}

}  // namespace kest::aead
