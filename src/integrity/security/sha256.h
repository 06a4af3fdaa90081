// security::SHA256: the incremental SHA-256 of one message, over OpenSSL.
#ifndef KEST_INTEGRITY_SECURITY_SHA256_H_
#define KEST_INTEGRITY_SECURITY_SHA256_H_

#include <openssl/evp.h>

#include <memory>

#include "integrity/security/merkle_damgaard.h"
#include "integrity/security/openssl_hash.h"

namespace security {

struct SHA256Name {
  static const EVP_MD* Md() { return EVP_sha256(); }
  static constexpr size_t kBlockSize = 64;
  static constexpr size_t kDigestSize = 32;
  static constexpr absl::string_view kName = "SHA256";
};

class SHA256 : public HashFunction {
 public:
  SHA256() : h_(std::make_unique<OpenSSLHash<SHA256Name>>()) {}
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;
  ~SHA256() override = default;

  void Reset() override { h_->Reset(); }
  void Update(absl::Span<const uint8_t> bytes) override { h_->Update(bytes); }
  absl::Span<const uint8_t> Digest() override { return h_->Digest(); }
  size_t DigestSize() const override { return h_->DigestSize(); }
  const size_t& DigestSizeRef() const override { return h_->DigestSizeRef(); }
  // Takes the other hasher's state, finalized or not.
  void CopyFrom(const SHA256& other) { h_->CopyFrom(*other.h_); }
  // A hasher continuing from this one's state; this one must not be
  // finalized.
  std::unique_ptr<HashFunction> Clone() const override;
  absl::string_view Name() const override { return h_->Name(); }

 private:
  std::unique_ptr<OpenSSLHash<SHA256Name>> h_;
};

}  // namespace security

#endif  // KEST_INTEGRITY_SECURITY_SHA256_H_
