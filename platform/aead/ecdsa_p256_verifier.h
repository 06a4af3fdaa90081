// EcdsaP256Verifier: verification of ECDSA signatures with SHA-256 on the
// NIST P-256 curve, DER (strict) or IEEE P1363 encoded, over OpenSSL's EVP.
#ifndef KEST_PLATFORM_AEAD_ECDSA_P256_VERIFIER_H_
#define KEST_PLATFORM_AEAD_ECDSA_P256_VERIFIER_H_

#include <openssl/evp.h>

#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace kest::aead {

class EcdsaP256Verifier {
 public:
  enum class Encoding { kDer, kIeeeP1363 };

  // A verifier for the point (x, y), each a big-endian coordinate of at most
  // 32 significant bytes (a 33-byte form with a leading zero is accepted).
  // INVALID_ARGUMENT when the point is not on the curve.
  static absl::StatusOr<std::unique_ptr<const EcdsaP256Verifier>> New(
      absl::string_view x, absl::string_view y, Encoding encoding);

  ~EcdsaP256Verifier();
  EcdsaP256Verifier(const EcdsaP256Verifier&) = delete;
  EcdsaP256Verifier& operator=(const EcdsaP256Verifier&) = delete;

  // OK when `signature` is a valid signature of data || suffix (the suffix
  // is empty or the one byte that some prefix types append); otherwise
  // INVALID_ARGUMENT.
  absl::Status Verify(absl::string_view signature, absl::string_view data,
                      absl::string_view suffix = {}) const;

 private:
  EcdsaP256Verifier(EVP_PKEY* key, Encoding encoding)
      : key_(key), encoding_(encoding) {}

  EVP_PKEY* const key_;
  const Encoding encoding_;
};

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_ECDSA_P256_VERIFIER_H_
