// KeysetAead: the Aead of a keyset's enabled AES-GCM keys.
#ifndef KEST_PLATFORM_AEAD_KEYSET_AEAD_H_
#define KEST_PLATFORM_AEAD_KEYSET_AEAD_H_

#include <memory>
#include <vector>

#include "platform/aead/aead.h"
#include "platform/aead/key_entry.h"

namespace kest::aead {

class KeysetAead : public Aead {
 public:
  // `primary` indexes `entries`, every one of which has its AES-GCM cipher.
  KeysetAead(std::shared_ptr<const std::vector<KeyEntry>> entries,
             size_t primary)
      : entries_(std::move(entries)), primary_(primary) {}

  // prefix || IV || ciphertext || tag under the primary key.
  absl::StatusOr<ByteBuffer> Encrypt(
      absl::string_view plaintext,
      absl::string_view associated_data) const override;
  absl::StatusOr<ByteBuffer> Decrypt(
      absl::string_view ciphertext,
      absl::string_view associated_data) const override;

 private:
  std::shared_ptr<const std::vector<KeyEntry>> entries_;
  size_t primary_;
};

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_KEYSET_AEAD_H_
