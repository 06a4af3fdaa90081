// Encodes the parts of a certificate that CERT_INFO describes. Extensions
// and unique ids are not listed (cExtension is 0).
#include "platform/win32/certificate_context.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <ctime>

namespace kest::win32 {
namespace {

// The DER `encode` writes for `value`, or empty.
template <typename T>
std::string Encode(const T* value, int (*encode)(const T*, unsigned char**)) {
  // A null pointer tells the encoder to allocate the buffer itself, hence the OPENSSL_free below.
  unsigned char* der = nullptr;
  const int size = encode(value, &der);
  if (size <= 0) return std::string();
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  return out;
}

std::string OidText(const ASN1_OBJECT* object) {
  char text[128];
  const int size = OBJ_obj2txt(text, sizeof(text), object, 1);
  // OBJ_obj2txt returns the full length even when it had to cut the text, so a size of 128 or more
  // means truncation and gives an empty string instead of a partial OID.
  if (size <= 0 || size >= static_cast<int>(sizeof(text))) return std::string();
  return std::string(text, static_cast<size_t>(size));
}

// Counts 100-nanosecond ticks since 1601. A null or unreadable time gives a zero FILETIME.
FILETIME ToFileTime(const ASN1_TIME* time) {
  std::tm parts{};
  FILETIME out{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return out;
  const long long seconds = static_cast<long long>(timegm(&parts));
  constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
  // Times before 1601 become 0, as a negative value would wrap in the unsigned cast. The start of
  // 1970 gives 11644473600 * 10000000 = 116444736000000000 ticks.
  const unsigned long long ticks =
      static_cast<unsigned long long>(std::max(0LL, seconds + kSecondsFrom1601To1970)) *
      10000000ULL;
  out.dwLowDateTime = static_cast<DWORD>(ticks);
  out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return out;
}

// The blob borrows the string's bytes, so the string must outlive it and stay unchanged.
CRYPTOAPI_BLOB Blob(std::string& bytes) {
  return {static_cast<DWORD>(bytes.size()),
          reinterpret_cast<BYTE*>(bytes.data())};
}

}  // namespace

std::unique_ptr<CertificateContext> CertificateContext::Create(X509* certificate) {
  std::unique_ptr<CertificateContext> context(new CertificateContext());
  const bool filled = context->Fill(certificate);
  ERR_clear_error();
  if (!filled) return nullptr;
  return context;
}

// Works in two phases: first it fills the owned strings, then it takes pointers to them. Assigning
// to a string after that could move its bytes and leave info_ dangling.
bool CertificateContext::Fill(X509* certificate) {
  encoded_ = Encode<X509>(certificate, i2d_X509);
  // Only this failure rejects the certificate; a name that cannot be encoded leaves an empty blob.
  if (encoded_.empty()) return false;
  issuer_ = Encode<X509_NAME>(X509_get_issuer_name(certificate), i2d_X509_NAME);
  subject_ = Encode<X509_NAME>(X509_get_subject_name(certificate), i2d_X509_NAME);
  // The serial number's magnitude, least significant byte first.
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  serial_.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)),
                 static_cast<size_t>(ASN1_STRING_length(serial)));
  // DER stores the most significant byte first: 01 A2 03 becomes 03 A2 01.
  std::reverse(serial_.begin(), serial_.end());
  const X509_ALGOR* signature_algorithm = X509_get0_tbs_sigalg(certificate);
  const ASN1_OBJECT* signature_oid = nullptr;
  X509_ALGOR_get0(&signature_oid, nullptr, nullptr, signature_algorithm);
  signature_algorithm_oid_ = OidText(signature_oid);
  ASN1_OBJECT* key_oid = nullptr;
  const unsigned char* key = nullptr;
  int key_size = 0;
  // The key bytes belong to the certificate, so they are copied. On failure the OID and the key
  // stay empty and Fill still succeeds.
  if (X509_PUBKEY_get0_param(&key_oid, &key, &key_size, nullptr,
                             X509_get_X509_PUBKEY(certificate)) == 1) {
    key_algorithm_oid_ = OidText(key_oid);
    public_key_.assign(reinterpret_cast<const char*>(key),
                       static_cast<size_t>(key_size));
  }

  // OpenSSL's version number is zero-based, as is CERT_INFO's: a v3 certificate gives 2.
  info_.dwVersion = static_cast<DWORD>(X509_get_version(certificate));
  info_.SerialNumber = Blob(serial_);
  // std::string keeps a NUL after its data, which pszObjId needs as a C string.
  info_.SignatureAlgorithm.pszObjId = signature_algorithm_oid_.data();
  info_.Issuer = Blob(issuer_);
  info_.NotBefore = ToFileTime(X509_get0_notBefore(certificate));
  info_.NotAfter = ToFileTime(X509_get0_notAfter(certificate));
  info_.Subject = Blob(subject_);
  info_.SubjectPublicKeyInfo.Algorithm.pszObjId = key_algorithm_oid_.data();
  info_.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(public_key_.size());
  info_.SubjectPublicKeyInfo.PublicKey.pbData =
      reinterpret_cast<BYTE*>(public_key_.data());

  context_.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  context_.pbCertEncoded = reinterpret_cast<BYTE*>(encoded_.data());
  context_.cbCertEncoded = static_cast<DWORD>(encoded_.size());
  context_.pCertInfo = &info_;
  return true;
}

}  // namespace kest::win32
