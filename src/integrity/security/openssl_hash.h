// An iterated hash over one OpenSSL digest, described by a traits type:
// `Md()` (the EVP digest), `kBlockSize`, `kDigestSize` and `kName`.
#ifndef KEST_INTEGRITY_SECURITY_OPENSSL_HASH_H_
#define KEST_INTEGRITY_SECURITY_OPENSSL_HASH_H_

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/log/check.h"
#include "integrity/security/merkle_damgaard.h"

namespace security {

// Supplies the steps that MerkleDamgaard calls, using one OpenSSL context and a digest buffer. The
// constructor allocates the context and runs Reset, so a new object can take bytes at once.
// Compress feeds the context, Finish writes the buffer, and Reset starts another message on the
// same context. A failed OpenSSL call stops the process.
template <typename Traits>
class OpenSSLHash : public MerkleDamgaard {
 public:
  OpenSSLHash() : context_(EVP_MD_CTX_new()) {
    CHECK(context_ != nullptr);
    Reset();
  }
  OpenSSLHash(const OpenSSLHash&) = delete;
  OpenSSLHash& operator=(const OpenSSLHash&) = delete;

  void Reset() override {
    CHECK(EVP_DigestInit_ex(context_.get(), Traits::Md(), nullptr) == 1);
    set_finalized(false);
  }
  size_t DigestSize() const override { return Traits::kDigestSize; }
  const size_t& DigestSizeRef() const override {
    // One value for each Traits type, so the returned reference stays valid after this object is
    // gone.
    static const size_t size = Traits::kDigestSize;
    return size;
  }
  std::unique_ptr<HashFunction> Clone() const override {
    auto copy = std::make_unique<OpenSSLHash>();
    copy->CopyFrom(*this);
    return copy;
  }
  absl::string_view Name() const override { return Traits::kName; }

  // Takes the other hash's context, digest buffer and finalized flag.
  void CopyFrom(const OpenSSLHash& other) {
    // Duplicates the running state, after which the two hashes go on independently. The buffer and
    // the flag must come along: a finalized source has its result in the buffer.
    CHECK(EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) == 1);
    digest_ = other.digest_;
    set_finalized(other.finalized());
  }

 protected:
  void Compress(absl::Span<const uint8_t> bytes) override {
    CHECK(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1);
  }
  void Finish() override {
    unsigned int size = 0;
    // Writes the full digest of Md(), so kDigestSize must be no smaller than that.
    CHECK(EVP_DigestFinal_ex(context_.get(), digest_.data(), &size) == 1);
  }
  absl::Span<const uint8_t> digest_bytes() const override { return digest_; }

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
  std::array<uint8_t, Traits::kDigestSize> digest_{};
};

}  // namespace security

#endif  // KEST_INTEGRITY_SECURITY_OPENSSL_HASH_H_
