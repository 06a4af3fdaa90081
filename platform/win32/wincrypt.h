// Certificate contexts, chain contexts and CertGetNameStringW: the parts of
// the platform's certificate API that the trust provider's results carry.
// Layouts are the platform's; the chain and context objects are owned by
// the trust state that hands them out (wintrust.h).
#ifndef KEST_PLATFORM_WIN32_WINCRYPT_H_
#define KEST_PLATFORM_WIN32_WINCRYPT_H_

#include "platform/win32/dpapi.h"  // CRYPTOAPI_BLOB
#include "platform/win32/shlobj.h"  // GUID
#include "platform/win32/types.h"

// Encoding types.
#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

// Name types and flags of CertGetNameStringW.
#define CERT_NAME_EMAIL_TYPE 1u
#define CERT_NAME_RDN_TYPE 2u
#define CERT_NAME_ATTR_TYPE 3u
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5u
#define CERT_NAME_DNS_TYPE 6u
#define CERT_NAME_URL_TYPE 7u
#define CERT_NAME_UPN_TYPE 8u
#define CERT_NAME_ISSUER_FLAG 0x1u

// Object identifiers as dotted text, as the platform passes them.
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_PKIX_KP_CODE_SIGNING "1.3.6.1.5.5.7.3.3"

using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using HCERTSTORE = void*;

struct CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};

struct CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
};

// The decoded certificate. The serial number is little-endian, as on the
// platform; the name blobs are the DER of the issuer and subject names.
struct CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  CERT_EXTENSION* rgExtension;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// Error and information bits of a chain or one of its elements.
#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u  // information bit

struct CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
};

struct CERT_REVOCATION_INFO;
struct CERT_ENHKEY_USAGE;
struct CERT_TRUST_LIST_INFO;

struct CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
  CERT_REVOCATION_INFO* pRevocationInfo;
  CERT_ENHKEY_USAGE* pIssuanceUsage;
  CERT_ENHKEY_USAGE* pApplicationUsage;
  LPCWSTR pwszExtendedErrorInfo;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

struct CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  PCERT_CHAIN_ELEMENT* rgpElement;
  CERT_TRUST_LIST_INFO* pTrustListInfo;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

struct CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  PCERT_SIMPLE_CHAIN* rgpChain;
  DWORD cLowerQualityChainContext;
  const CERT_CHAIN_CONTEXT** rgpLowerQualityChainContext;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
  DWORD dwCreateFlags;
  GUID ChainId;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

// The subject's (or, with CERT_NAME_ISSUER_FLAG, the issuer's) name of the
// certificate as text of `type`: the simple display and friendly display
// types take the first common name, organizational unit, organization or
// e-mail attribute, then the first e-mail of the alternative name, then the
// first attribute; CERT_NAME_ATTR_TYPE the attribute whose dotted OID text
// `type_parameter` points to; CERT_NAME_EMAIL_TYPE the first e-mail of the
// alternative name, then the e-mail attribute. Other types find nothing.
// Writes at most `size` characters with the NUL (cut to fit) and returns the
// count written with it; with a null buffer or a size of 0 returns the count
// needed. A name that is not found is the empty text (a count of 1).
DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags,
                         void* type_parameter, LPWSTR name, DWORD size);

#endif  // KEST_PLATFORM_WIN32_WINCRYPT_H_
