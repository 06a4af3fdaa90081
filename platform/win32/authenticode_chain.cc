// Chain building over OpenSSL's verifier with the deployment's roots as the
// only trust anchors: with none set (the default) nothing is trusted.
#include "platform/win32/authenticode_chain.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>

#include "absl/flags/flag.h"
#include "platform/win32/winerror.h"

#ifndef KEST_AUTHENTICODE_TRUSTED_ROOTS
#define KEST_AUTHENTICODE_TRUSTED_ROOTS ""
#endif

ABSL_FLAG(std::string, authenticode_trusted_roots,
          KEST_AUTHENTICODE_TRUSTED_ROOTS,
          "Path of a PEM file holding the root certificates that Authenticode "
          "signatures must chain to; empty trusts none.");

namespace kest::win32::authenticode {
namespace {

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextDeleter {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// A store with the configured roots (none when the setting is empty or the
// file cannot be read).
std::unique_ptr<X509_STORE, StoreDeleter> TrustedRoots() {
  std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
  const std::string path = absl::GetFlag(FLAGS_authenticode_trusted_roots);
  if (store == nullptr || path.empty()) return store;
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (file == nullptr) {
    ERR_clear_error();
    return store;
  }
  while (X509* root = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store.get(), root);
    X509_free(root);
  }
  BIO_free(file);
  ERR_clear_error();
  return store;
}

HRESULT FromVerifyError(int error) {
  switch (error) {
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CERT_E_EXPIRED;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return TRUST_E_CERT_SIGNATURE;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_E_WRONG_USAGE;
    default:
      return CERT_E_CHAINING;
  }
}

// The signer must be allowed to sign code: its extended key usage, when it
// has one, names code signing (or any usage), and its key usage, when it
// has one, allows digital signatures.
bool MaySignCode(X509* signer) {
  const uint32_t flags = X509_get_extension_flags(signer);
  if ((flags & EXFLAG_XKUSAGE) &&
      !(X509_get_extended_key_usage(signer) & (XKU_CODE_SIGN | XKU_ANYEKU))) {
    return false;
  }
  return !(flags & EXFLAG_KUSAGE) ||
         (X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE);
}

}  // namespace

ChainResult VerifySignerChain(X509* signer, STACK_OF(X509)* intermediates) {
  ChainResult chain;
  auto roots = TrustedRoots();
  std::unique_ptr<X509_STORE_CTX, ContextDeleter> context(X509_STORE_CTX_new());
  int verified = 0;
  if (roots != nullptr && context != nullptr &&
      X509_STORE_CTX_init(context.get(), roots.get(), signer, intermediates)) {
    verified = X509_verify_cert(context.get());
    chain.result = verified == 1
                       ? 0
                       : FromVerifyError(X509_STORE_CTX_get_error(context.get()));
    if (STACK_OF(X509)* built = X509_STORE_CTX_get1_chain(context.get())) {
      for (int i = 0; i < sk_X509_num(built); ++i) {
        chain.certificates.emplace_back(sk_X509_value(built, i));
      }
      sk_X509_free(built);
    }
  } else {
    chain.result = CERT_E_CHAINING;
  }
  ERR_clear_error();
  if (chain.certificates.empty()) {
    X509_up_ref(signer);
    chain.certificates.emplace_back(signer);
  }
  chain.ends_in_trusted_root = verified == 1;
  if (chain.result == 0 && !MaySignCode(signer)) {
    chain.result = CERT_E_WRONG_USAGE;
  }
  return chain;
}

}  // namespace kest::win32::authenticode
