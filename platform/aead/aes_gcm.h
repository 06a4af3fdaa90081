// AesGcm: AES-128-GCM or AES-256-GCM over OpenSSL's EVP interface, with a
// 12-byte random IV and a 16-byte tag; the ciphertext is
// prefix || IV || encrypted bytes || tag.
#ifndef KEST_PLATFORM_AEAD_AES_GCM_H_
#define KEST_PLATFORM_AEAD_AES_GCM_H_

#include <cstddef>
#include <memory>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/aead/byte_buffer.h"

namespace kest::aead {

class AesGcm {
 public:
  static constexpr size_t kIvSize = 12;
  static constexpr size_t kTagSize = 16;

  // A cipher under `key` (16 or 32 bytes; the bytes are copied).
  static absl::StatusOr<std::unique_ptr<const AesGcm>> New(
      absl::string_view key);

  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // `prefix` followed by a fresh IV, the encrypted plaintext and the tag.
  absl::StatusOr<ByteBuffer> Encrypt(absl::string_view prefix,
                                     absl::string_view plaintext,
                                     absl::string_view associated_data) const;
  // As Encrypt with the given 12-byte IV (known-answer tests only: an IV
  // must never repeat under one key).
  absl::StatusOr<ByteBuffer> EncryptWithIv(
      absl::string_view prefix, absl::string_view iv,
      absl::string_view plaintext, absl::string_view associated_data) const;
  // The plaintext of IV || encrypted bytes || tag (without any prefix), or
  // INVALID_ARGUMENT when it is too short or does not authenticate.
  absl::StatusOr<ByteBuffer> Decrypt(absl::string_view ciphertext,
                                     absl::string_view associated_data) const;

 private:
  explicit AesGcm(absl::string_view key);

  size_t key_size_;
  unsigned char key_[32];  // the first key_size_ bytes; wiped on destruction
};

// Tests only: the largest piece given to one OpenSSL update call (0 restores
// the default of 1 GiB), so that the piecewise path runs on small inputs.
void SetAesGcmUpdatePieceSizeForTesting(size_t size);

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_AES_GCM_H_
