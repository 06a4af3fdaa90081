// Aead: authenticated encryption with associated data. The associated data
// is authenticated but not part of the ciphertext.
#ifndef KEST_PLATFORM_AEAD_AEAD_H_
#define KEST_PLATFORM_AEAD_AEAD_H_

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/aead/byte_buffer.h"

namespace kest::aead {

class Aead {
 public:
  virtual ~Aead() = default;

  // The ciphertext of `plaintext` bound to `associated_data`.
  virtual absl::StatusOr<ByteBuffer> Encrypt(
      absl::string_view plaintext, absl::string_view associated_data) const = 0;
  // The plaintext of `ciphertext`, or INVALID_ARGUMENT when no key of the
  // primitive authenticates it with `associated_data`.
  virtual absl::StatusOr<ByteBuffer> Decrypt(
      absl::string_view ciphertext,
      absl::string_view associated_data) const = 0;
};

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_AEAD_H_
