// A CERT_CONTEXT with its CERT_INFO, built from an OpenSSL certificate and
// owning every byte the two point to.
#ifndef KEST_PLATFORM_WIN32_CERTIFICATE_CONTEXT_H_
#define KEST_PLATFORM_WIN32_CERTIFICATE_CONTEXT_H_

#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/win32/wincrypt.h"

namespace kest::win32 {

class CertificateContext {
 public:
  // Null when the certificate cannot be encoded.
  static std::unique_ptr<CertificateContext> Create(X509* certificate);
  CertificateContext(const CertificateContext&) = delete;
  CertificateContext& operator=(const CertificateContext&) = delete;

  PCCERT_CONTEXT context() const { return &context_; }

 private:
  CertificateContext() = default;
  bool Fill(X509* certificate);

  // The blobs of info_ point into these.
  std::string encoded_, serial_, issuer_, subject_, key_algorithm_oid_,
      signature_algorithm_oid_, public_key_;
  CERT_INFO info_{};
  CERT_CONTEXT context_{};
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_CERTIFICATE_CONTEXT_H_
