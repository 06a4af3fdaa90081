// PublicKeyVerify: verification of digital signatures with public keys.
#ifndef KEST_PLATFORM_AEAD_PUBLIC_KEY_VERIFY_H_
#define KEST_PLATFORM_AEAD_PUBLIC_KEY_VERIFY_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace kest::aead {

class PublicKeyVerify {
 public:
  virtual ~PublicKeyVerify() = default;

  // OK when `signature` is a valid signature of `data` under one of the
  // primitive's keys; INVALID_ARGUMENT otherwise.
  virtual absl::Status Verify(absl::string_view signature,
                              absl::string_view data) const = 0;
};

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_PUBLIC_KEY_VERIFY_H_
