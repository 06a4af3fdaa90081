// KeysetAead: the primary key encrypts; decryption picks keys by the
// ciphertext's first five bytes before trying the keys without a prefix.
#include "platform/aead/keyset_aead.h"

#include "absl/status/status.h"
#include "absl/strings/match.h"

namespace kest::aead {

// Encrypts with the entry at the primary index and decrypts by trial: entries whose prefix equals
// the first five bytes get the rest of the input, then entries with an empty prefix get all of it.
absl::StatusOr<ByteBuffer> KeysetAead::Encrypt(
    absl::string_view plaintext, absl::string_view associated_data) const {
  const KeyEntry& primary = (*entries_)[primary_];
  return primary.aes_gcm->Encrypt(primary.prefix, plaintext, associated_data);
}

absl::StatusOr<ByteBuffer> KeysetAead::Decrypt(
    absl::string_view ciphertext, absl::string_view associated_data) const {
  if (ciphertext.size() > kNonRawPrefixSize) {
    const absl::string_view prefix = ciphertext.substr(0, kNonRawPrefixSize);
    for (const KeyEntry& entry : *entries_) {
      if (entry.prefix != prefix) continue;
      // LEGACY and CRUNCHY keys with one id share a prefix, so a failure moves on to the next
      // entry.
      absl::StatusOr<ByteBuffer> plaintext = entry.aes_gcm->Decrypt(
          ciphertext.substr(kNonRawPrefixSize), associated_data);
      if (plaintext.ok()) return plaintext;
    }
  }
  // A RAW ciphertext may start with another key's prefix by chance.
  for (const KeyEntry& entry : *entries_) {
    if (!entry.prefix.empty()) continue;
    absl::StatusOr<ByteBuffer> plaintext =
        entry.aes_gcm->Decrypt(ciphertext, associated_data);
    if (plaintext.ok()) return plaintext;
  }
  return absl::InvalidArgumentError("decryption failed");
}

}  // namespace kest::aead
