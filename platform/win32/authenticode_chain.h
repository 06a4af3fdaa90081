// The chain from a signer's certificate to the trusted Authenticode roots,
// and the signer's code-signing usage.
#ifndef KEST_PLATFORM_WIN32_AUTHENTICODE_CHAIN_H_
#define KEST_PLATFORM_WIN32_AUTHENTICODE_CHAIN_H_

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/flags/declare.h"

#include "platform/win32/types.h"

// Path of a PEM file with the trusted roots; empty (the default) trusts none.
ABSL_DECLARE_FLAG(std::string, authenticode_trusted_roots);

namespace kest::win32::authenticode {

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct ChainResult {
  // 0, CERT_E_UNTRUSTEDROOT (the chain ends in a root that is not trusted),
  // CERT_E_CHAINING (no issuer found), CERT_E_EXPIRED, TRUST_E_CERT_SIGNATURE
  // or CERT_E_WRONG_USAGE.
  HRESULT result = 0;
  // The signer's certificate first, then its issuers as far as they were
  // found; never empty.
  std::vector<X509Ptr> certificates;
  bool ends_in_trusted_root = false;
};

// Builds and checks the chain of `signer` with `intermediates` (the
// signature's certificates) against the roots of the deployment setting
// --authenticode_trusted_roots, at the current time, without revocation.
ChainResult VerifySignerChain(X509* signer, STACK_OF(X509)* intermediates);

}  // namespace kest::win32::authenticode

#endif  // KEST_PLATFORM_WIN32_AUTHENTICODE_CHAIN_H_
