// Fuzzes the Authenticode signature parsing over a PE certificate table:
// the WIN_CERTIFICATE walk, the PKCS#7 SignedData and its nested
// signatures, the SPC indirect data, the signer's signed attributes and the
// names of the signer's certificate. Nothing here reads files or the clock.
#include <cstddef>
#include <cstdint>

#include "absl/types/span.h"
#include "platform/win32/authenticode_signatures.h"
#include "platform/win32/certificate_context.h"
#include "platform/win32/wincrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace authenticode = ::kest::win32::authenticode;
  for (const authenticode::Pkcs7Ptr& signature :
       authenticode::ReadSignatures(absl::MakeConstSpan(data, size))) {
    authenticode::IndirectData indirect;
    if (authenticode::DecodeIndirectData(signature.get(), &indirect)) {
      authenticode::VerifySignerInfo(signature.get(), indirect);
    }
    X509* signer = authenticode::SignerCertificate(signature.get());
    if (signer == nullptr) continue;
    auto context = kest::win32::CertificateContext::Create(signer);
    if (context == nullptr) continue;
    WCHAR name[64];
    for (DWORD flags : {0u, static_cast<DWORD>(CERT_NAME_ISSUER_FLAG)}) {
      CertGetNameStringW(context->context(), CERT_NAME_SIMPLE_DISPLAY_TYPE,
                         flags, nullptr, name, 64);
      CertGetNameStringW(context->context(), CERT_NAME_EMAIL_TYPE, flags,
                         nullptr, name, 64);
    }
  }
  return 0;
}
