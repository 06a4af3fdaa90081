// EcdsaTestKey: a P-256 key pair made at run time for tests, tools and
// benchmarks, with DER signatures over SHA-256.
#ifndef KEST_PLATFORM_AEAD_TESTING_ECDSA_TEST_KEY_H_
#define KEST_PLATFORM_AEAD_TESTING_ECDSA_TEST_KEY_H_

#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

namespace kest::aead::testing {

class EcdsaTestKey {
 public:
  EcdsaTestKey();  // a fresh key pair; aborts when OpenSSL cannot make one
  ~EcdsaTestKey();
  EcdsaTestKey(const EcdsaTestKey&) = delete;
  EcdsaTestKey& operator=(const EcdsaTestKey&) = delete;

  // The public point's big-endian coordinates, 32 bytes each.
  const std::string& x() const { return x_; }
  const std::string& y() const { return y_; }
  EVP_PKEY* key() const { return key_; }

  // A DER-encoded ECDSA signature of SHA-256(data).
  std::string SignDer(absl::string_view data) const;

  // A binary public keyset of this key alone: enabled, primary, TINK prefix,
  // DER signatures, with the given id.
  std::string TinkPublicKeyset(uint32_t key_id) const;
  // 0x01, the big-endian key id, then SignDer(data).
  std::string TinkSignature(uint32_t key_id, absl::string_view data) const;

 private:
  EVP_PKEY* key_ = nullptr;
  std::string x_;
  std::string y_;
};

}  // namespace kest::aead::testing

#endif  // KEST_PLATFORM_AEAD_TESTING_ECDSA_TEST_KEY_H_
