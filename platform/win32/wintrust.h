// The trust provider: WinVerifyTrust checks the Authenticode signatures of a
// PE file against the trusted roots (a deployment setting, see
// authenticode_roots.h), and the helper calls read the state it leaves.
#ifndef KEST_PLATFORM_WIN32_WINTRUST_H_
#define KEST_PLATFORM_WIN32_WINTRUST_H_

#include "platform/win32/shlobj.h"  // GUID, HWND
#include "platform/win32/types.h"
#include "platform/win32/wincrypt.h"

// User interface choices (there is none here; every choice is accepted).
#define WTD_UI_ALL 1u
#define WTD_UI_NONE 2u
#define WTD_UI_NOBAD 3u
#define WTD_UI_NOGOOD 4u

// Revocation checks: none is ever made, whatever is asked.
#define WTD_REVOKE_NONE 0u
#define WTD_REVOKE_WHOLECHAIN 1u

// What the union of WINTRUST_DATA holds; only a file is supported.
#define WTD_CHOICE_FILE 1u
#define WTD_CHOICE_CATALOG 2u
#define WTD_CHOICE_BLOB 3u
#define WTD_CHOICE_SIGNER 4u
#define WTD_CHOICE_CERT 5u

#define WTD_STATEACTION_IGNORE 0u
#define WTD_STATEACTION_VERIFY 1u
#define WTD_STATEACTION_CLOSE 2u

// Provider flags (accepted; nothing is ever fetched from the network).
#define WTD_REVOCATION_CHECK_NONE 0x00000010u
#define WTD_CACHE_ONLY_URL_RETRIEVAL 0x00001000u

#define WTD_UICONTEXT_EXECUTE 0u
#define WTD_UICONTEXT_INSTALL 1u

// Signature settings flags.
#define WSS_VERIFY_SPECIFIC 0x00000001u
#define WSS_GET_SECONDARY_SIG_COUNT 0x00000002u

struct CERT_STRONG_SIGN_PARA;

struct WINTRUST_FILE_INFO {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;            // read instead of opening the path when set
  GUID* pgKnownSubject;    // null, or the PE subject interface package
};

// Which signature to verify: with WSS_VERIFY_SPECIFIC, index 0 is the
// primary signature and 1.. the nested ones in the order they are stored;
// without it the primary. With WSS_GET_SECONDARY_SIG_COUNT the call reports
// the number of nested signatures in cSecondarySigs (also when it fails
// after the signature table was read).
struct WINTRUST_SIGNATURE_SETTINGS {
  DWORD cbStruct;
  DWORD dwIndex;
  DWORD dwFlags;
  DWORD cSecondarySigs;
  DWORD dwVerifiedSigIndex;
  CERT_STRONG_SIGN_PARA* pCryptoPolicy;  // must be null
};
using PWINTRUST_SIGNATURE_SETTINGS = WINTRUST_SIGNATURE_SETTINGS*;

struct WINTRUST_CATALOG_INFO;
struct WINTRUST_BLOB_INFO;
struct WINTRUST_SGNR_INFO;
struct WINTRUST_CERT_INFO;

struct WINTRUST_DATA {
  DWORD cbStruct;
  LPVOID pPolicyCallbackData;
  LPVOID pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  union {
    WINTRUST_FILE_INFO* pFile;
    WINTRUST_CATALOG_INFO* pCatalog;
    WINTRUST_BLOB_INFO* pBlob;
    WINTRUST_SGNR_INFO* pSgnr;
    WINTRUST_CERT_INFO* pCert;
  };
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  WINTRUST_SIGNATURE_SETTINGS* pSignatureSettings;
};
using PWINTRUST_DATA = WINTRUST_DATA*;

struct CTL_CONTEXT;
struct CMSG_SIGNER_INFO;
struct CRYPT_PROVIDER_FUNCTIONS;
struct CRYPT_PROVIDER_PRIVDATA;
struct PROVDATA_SIP;
struct CERT_USAGE_MATCH;
struct CRYPT_PROVIDER_SIGSTATE;

// One certificate of a signer's chain, the signing certificate first.
struct CRYPT_PROVIDER_CERT {
  DWORD cbStruct;
  PCCERT_CONTEXT pCert;
  BOOL fCommercial;
  BOOL fTrustedRoot;
  BOOL fSelfSigned;
  BOOL fTestCert;
  DWORD dwRevokedReason;
  DWORD dwConfidence;
  DWORD dwError;
  CTL_CONTEXT* pTrustListContext;
  BOOL fTrustListSignerCert;
  const CTL_CONTEXT* pCtlContext;
  DWORD dwCtlError;
  BOOL fIsCyclic;
  PCERT_CHAIN_ELEMENT pChainElement;
};

// The signer of the verified signature and the chain built for it.
struct CRYPT_PROVIDER_SGNR {
  DWORD cbStruct;
  FILETIME sftVerifyAsOf;
  DWORD csCertChain;
  CRYPT_PROVIDER_CERT* pasCertChain;
  DWORD dwSignerType;
  CMSG_SIGNER_INFO* psSigner;  // not modelled: always null
  DWORD dwError;
  DWORD csCounterSigners;
  CRYPT_PROVIDER_SGNR* pasCounterSigners;
  PCCERT_CHAIN_CONTEXT pChainContext;
};

// What a verification left behind, until WTD_STATEACTION_CLOSE. Members the
// stand-in does not model are zero.
struct CRYPT_PROVIDER_DATA {
  DWORD cbStruct;
  WINTRUST_DATA* pWintrustData;
  BOOL fOpenedFile;
  HWND hWndParent;
  GUID* pgActionID;
  ULONG_PTR hProv;
  DWORD dwError;
  DWORD dwRegSecuritySettings;
  DWORD dwRegPolicySettings;
  CRYPT_PROVIDER_FUNCTIONS* psPfns;
  DWORD cdwTrustStepErrors;
  DWORD* padwTrustStepErrors;
  DWORD chStores;
  HCERTSTORE* pahStores;
  DWORD dwEncoding;
  HANDLE hMsg;
  DWORD csSigners;
  CRYPT_PROVIDER_SGNR* pasSigners;
  DWORD csProvPrivData;
  CRYPT_PROVIDER_PRIVDATA* pasProvPrivData;
  DWORD dwSubjectChoice;
  union {
    PROVDATA_SIP* pPDSip;
  };
  char* pszUsageOID;
  BOOL fRecallWithState;
  FILETIME sftSystemTime;
  char* pszCTLSignerUsageOID;
  DWORD dwProvFlags;
  DWORD dwFinalError;
  CERT_USAGE_MATCH* pRequestUsage;
  DWORD dwTrustPubSettings;
  DWORD dwUIStateFlags;
  CRYPT_PROVIDER_SIGSTATE* pSigState;
  WINTRUST_SIGNATURE_SETTINGS* pSigSettings;
};

// Runs `action` (WINTRUST_ACTION_GENERIC_VERIFY_V2 of softpub.h) on the file
// of `data` (WTD_CHOICE_FILE). WTD_STATEACTION_VERIFY leaves a state in
// data->hWVTStateData, also on failure once the signature was read, that
// WTD_STATEACTION_CLOSE releases (returning 0); WTD_STATEACTION_IGNORE keeps
// none. Returns 0 when the chosen signature matches the image, its signer's
// chain ends in a trusted root and the signer may sign code; otherwise
// (also as the last error) TRUST_E_SUBJECT_FORM_UNKNOWN for a file that is
// not PE or another subject, TRUST_E_NOSIGNATURE without a (readable)
// signature or index, TRUST_E_BAD_DIGEST when the image or the signed
// attributes do not match, CERT_E_UNTRUSTEDROOT, CERT_E_CHAINING,
// CERT_E_EXPIRED or CERT_E_WRONG_USAGE for the chain, TRUST_E_NO_SIGNER_CERT
// without the signer's certificate, CRYPT_E_FILE_ERROR when the file cannot
// be read, TRUST_E_PROVIDER_UNKNOWN for another action and E_INVALIDARG for
// malformed arguments.
LONG WinVerifyTrust(HWND window, GUID* action, LPVOID data);

// The provider data of a state from WinVerifyTrust; null for anything else.
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE state);

// Signer `signer_index` of the data, or its counter-signer
// `counter_signer_index` when `counter_signer` (none is kept: null).
CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(
    CRYPT_PROVIDER_DATA* data, DWORD signer_index, BOOL counter_signer,
    DWORD counter_signer_index);

// Certificate `index` of the signer's chain (0 = the signing certificate).
CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer,
                                                  DWORD index);

#endif  // KEST_PLATFORM_WIN32_WINTRUST_H_
