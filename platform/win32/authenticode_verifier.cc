// The order of checks follows the platform's: subject, signature, image
// digest, signer, chain, usage.
#include "platform/win32/authenticode_verifier.h"

#include <openssl/crypto.h>

#include <string>
#include <vector>

#include "platform/win32/authenticode_digest.h"
#include "platform/win32/authenticode_signatures.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace kest::win32::authenticode {
namespace {

// A file that could not be read is a file error; one that is not PE, or
// whose certificate table lies outside it, is not a subject we know.
HRESULT FromReadError() {
  return GetLastError() == ERROR_BAD_EXE_FORMAT ? TRUST_E_SUBJECT_FORM_UNKNOWN
                                                : CRYPT_E_FILE_ERROR;
}

}  // namespace

Verification VerifyImage(const PeByteSource& source, DWORD index) {
  Verification verification;
  const std::optional<PeImage> image = PeImage::Parse(source);
  if (!image.has_value()) {
    verification.result = FromReadError();
    return verification;
  }
  std::vector<uint8_t> table;
  if (!ReadCertificateTable(*image, source, &table)) {
    verification.result = GetLastError() == ERROR_BAD_EXE_FORMAT
                              ? TRUST_E_NOSIGNATURE
                              : CRYPT_E_FILE_ERROR;
    return verification;
  }
  std::vector<Pkcs7Ptr> signatures = ReadSignatures(table);
  if (signatures.empty()) {
    verification.result = TRUST_E_NOSIGNATURE;
    return verification;
  }
  verification.secondary_signatures =
      static_cast<DWORD>(signatures.size() - 1);
  if (index >= signatures.size()) {
    verification.result = TRUST_E_NOSIGNATURE;
    return verification;
  }
  PKCS7* signature = signatures[index].get();
  IndirectData indirect;
  if (!DecodeIndirectData(signature, &indirect)) {
    verification.result = TRUST_E_NOSIGNATURE;
    return verification;
  }
  std::string digest;
  if (!ImageDigest(*image, source, indirect.digest_algorithm, &digest)) {
    verification.result = FromReadError();
    return verification;
  }
  if (digest.size() != indirect.digest.size() ||
      CRYPTO_memcmp(digest.data(), indirect.digest.data(), digest.size()) != 0) {
    verification.result = TRUST_E_BAD_DIGEST;
    return verification;
  }
  verification.result = VerifySignerInfo(signature, indirect);
  if (verification.result != 0) return verification;
  verification.chain =
      VerifySignerChain(SignerCertificate(signature), signature->d.sign->cert);
  verification.result = verification.chain->result;
  return verification;
}

}  // namespace kest::win32::authenticode
