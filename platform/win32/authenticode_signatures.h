// The signatures of a PE certificate table: the primary PKCS#7 SignedData,
// the signatures nested in its signer's unsigned attributes, and the SPC
// indirect data each one signs. Parses bytes only; nothing is trusted here.
#ifndef KEST_PLATFORM_WIN32_AUTHENTICODE_SIGNATURES_H_
#define KEST_PLATFORM_WIN32_AUTHENTICODE_SIGNATURES_H_

#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "platform/win32/types.h"

namespace kest::win32::authenticode {

struct Pkcs7Deleter {
  void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Deleter>;

// What one signature says the image hashes to.
struct IndirectData {
  const EVP_MD* digest_algorithm = nullptr;  // never null once decoded
  std::string digest;
  // The bytes the signer's message digest covers: the contents of the
  // SpcIndirectDataContent SEQUENCE, without its tag and length.
  std::string signed_content;
};

// Returns the first PKCS#7 SignedData entry of the certificate table as
// element 0, followed by the signatures nested in it (in the order they are
// stored). Empty when the table is malformed or holds no SignedData with
// one signer that parses.
std::vector<Pkcs7Ptr> ReadSignatures(absl::Span<const uint8_t> table);

// Decodes the SPC indirect data that `signature` signs; false when it is not
// a SignedData over SPC indirect data with a digest algorithm this build
// knows and a digest of that algorithm's size.
bool DecodeIndirectData(PKCS7* signature, IndirectData* out);

// Checks the signer's signed attributes against `data.signed_content` and
// the signer's certificate: 0, TRUST_E_NO_SIGNER_CERT when the certificate
// is not in the signature, or TRUST_E_BAD_DIGEST.
HRESULT VerifySignerInfo(PKCS7* signature, const IndirectData& data);

// The signer's certificate (owned by `signature`), or null.
X509* SignerCertificate(PKCS7* signature);

}  // namespace kest::win32::authenticode

#endif  // KEST_PLATFORM_WIN32_AUTHENTICODE_SIGNATURES_H_
