// ParseSignatures and GetPublicKeyData over the trust provider. Revocation
// is not checked and URLs come from the local cache only, so verification
// never reaches the network.
#include "integrity/process_identity/signature_parser.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "base/log/log.h"
#include "integrity/process_identity/string_conversion.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/softpub.h"
#include "platform/win32/wincrypt.h"
#include "platform/win32/wintrust.h"

namespace kest::desktop::libraries::process_identity {
namespace {

// Verifies an image's signatures one at a time and turns the signers that pass into PublicKeyData
// records. ParseSignatures drives one TrustCall: the first Verify checks the primary and yields
// the number of secondaries, then each secondary takes a Close, a new index and another Verify.
// GetPublicKeyData reads the signer's certificate out of the open state, with SimpleName and
// SpkiSha256 supplying the fields. Pointers obtained from a state end with its Close, so a record
// is filled before the next round begins.
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// One trust call's arguments; the state handle stays in `data`.
struct TrustCall {
  // Borrows the handle and the path's characters, so both must outlive this object. The destructor
  // closes the trust state, not the file.
  TrustCall(HANDLE image_handle, const std::u16string& image_path) {
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = image_path.c_str();
    file.hFile = image_handle;
    settings.cbStruct = sizeof(settings);
    settings.dwIndex = 0;
    // WSS_VERIFY_SPECIFIC makes dwIndex choose the signature, 0 being the primary. The second flag
    // asks for the number of secondaries in cSecondarySigs.
    settings.dwFlags = WSS_VERIFY_SPECIFIC | WSS_GET_SECONDARY_SIG_COUNT;
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.dwUIContext = 0;
    data.pSignatureSettings = &settings;
  }
  // `data` points at this object's own `file` and `settings`. A copy would still point into the
  // source, and both destructors would close the same state.
  TrustCall(const TrustCall&) = delete;
  TrustCall& operator=(const TrustCall&) = delete;
  ~TrustCall() { Close(); }

  LONG Verify() {
    // Set on each call because Close leaves the action at WTD_STATEACTION_CLOSE. An earlier state
    // must be closed first, or its handle would be overwritten and lost.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    return WinVerifyTrust(INVALID_HANDLE_VALUE, &action, &data);
  }
  void Close() {
    // Nothing is open before the first Verify or after a Close, so the destructor can follow an
    // explicit Close without closing twice.
    if (data.hWVTStateData == nullptr) return;
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(INVALID_HANDLE_VALUE, &action, &data);
    data.hWVTStateData = nullptr;
  }

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file{};
  WINTRUST_SIGNATURE_SETTINGS settings{};
  WINTRUST_DATA data{};
};

// The certificate's simple name (of its issuer with CERT_NAME_ISSUER_FLAG),
// or false when the size query returns 0.
bool SimpleName(PCCERT_CONTEXT certificate, DWORD flags, std::string* name) {
  // The size counts the terminating null: a three-letter name gives 4.
  const DWORD size = CertGetNameStringW(
      certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
  if (size == 0) return false;
  std::u16string text(size, u'\0');
  CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags,
                     nullptr, text.data(), size);
  // Cuts at the first null, so the terminator does not end up in the UTF-8 name; "abc" plus its
  // null shrinks from 4 units to 3.
  text.resize(text.find(u'\0') == std::u16string::npos ? text.size()
                                                        : text.find(u'\0'));
  *name = Utf16ToUtf8(text);
  return true;
}

absl::Status SpkiSha256(PCCERT_CONTEXT certificate, std::string* encoded) {
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy and the
  // certificate's own pointer stays put.
  const unsigned char* cursor = certificate->pbCertEncoded;
  std::unique_ptr<X509, X509Deleter> x509(
      d2i_X509(nullptr, &cursor, static_cast<long>(certificate->cbCertEncoded)));
  // OpenSSL queues errors per thread. Clearing them keeps a parse failure from showing up in a
  // later, unrelated OpenSSL check.
  ERR_clear_error();
  if (x509 == nullptr) return absl::InternalError("Error parsing X.509 certificate");
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(X509_get_pubkey(x509.get()));
  ERR_clear_error();
  if (key == nullptr) return absl::InternalError("Error getting public key");
  // Other key types are refused even when their signature verified; an ECDSA signer ends here.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return absl::InternalError("Public key is of unknown type");
  }
  // Starts null so that i2d_PUBKEY allocates the buffer.
  unsigned char* der = nullptr;
  const int der_size = i2d_PUBKEY(key.get(), &der);
  if (der_size <= 0) {
    ERR_clear_error();
    return absl::InternalError("Error marshalling DER public key");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  const int hashed = EVP_Digest(der, static_cast<size_t>(der_size), digest,
                                &digest_size, EVP_sha256(), nullptr);
  // Freed before the result is tested, so the failure return does not leak it.
  OPENSSL_free(der);
  if (hashed != 1) return absl::InternalError("Error Hashing SPKI");
  // 32 bytes encode to 44 characters with one "=" at the end; the loop below leaves 43.
  std::string base64 = absl::Base64Escape(absl::string_view(
      reinterpret_cast<const char*>(digest), digest_size));
  while (!base64.empty() && base64.back() == '=') base64.pop_back();
  *encoded = std::move(base64);
  return absl::OkStatus();
}

}  // namespace

absl::Status GetPublicKeyData(HANDLE state_data,
                              PublicKeyData* public_key_data) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state_data);
  if (provider == nullptr) {
    return absl::InternalError("Failed to get crypt provider data");
  }
  // A state covers just the signature that dwIndex chose, so signer 0 is the right one for a
  // secondary too. FALSE asks for the signer itself and not a countersigner.
  CRYPT_PROVIDER_SGNR* signer =
      WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr) {
    return absl::InternalError("Failed to get crypt provider signer");
  }
  // Certificate 0 is the signer's own; higher indexes lead towards the root. These pointers belong
  // to the trust state, so nothing is freed here.
  CRYPT_PROVIDER_CERT* provider_cert = WTHelperGetProvCertFromChain(signer, 0);
  if (provider_cert == nullptr || provider_cert->pChainElement == nullptr) {
    return absl::InternalError("Failed to get crypt provider certificate");
  }
  PCCERT_CONTEXT certificate = provider_cert->pChainElement->pCertContext;
  if (certificate == nullptr || certificate->pbCertEncoded == nullptr) {
    return absl::InternalError("Error getting X.509 certificate");
  }
  std::string name;
  // A name that cannot be had leaves its field unset and is no error. Both names are stored before
  // the key is examined, so a failure below still leaves them in the record.
  if (SimpleName(certificate, 0, &name)) public_key_data->set_subject_name(name);
  if (SimpleName(certificate, CERT_NAME_ISSUER_FLAG, &name)) {
    public_key_data->set_issuer_name(name);
  }
  std::string spki;
  if (absl::Status status = SpkiSha256(certificate, &spki); !status.ok()) {
    return status;
  }
  public_key_data->set_spki_sha256(spki);
  return absl::OkStatus();
}

absl::Status ParseSignatures(HANDLE image_handle,
                             const std::u16string& image_path,
                             SignaturesData* signatures_data) {
  if (image_handle == nullptr || image_handle == INVALID_HANDLE_VALUE) {
    return absl::InvalidArgumentError("invalid image_handle");
  }
  TrustCall call(image_handle, image_path);
  // No signature, a damaged one and an untrusted chain all end here with one status. The
  // destructor closes the state on this and later returns.
  if (call.Verify() != 0) {
    return absl::NotFoundError("Could not extract signature from executable");
  }
  // The record is appended before it is filled, so on failure it stays in the list with whatever
  // was already set.
  absl::Status primary = GetPublicKeyData(
      call.data.hWVTStateData, signatures_data->add_public_key_data());
  if (!primary.ok()) {
    return absl::InternalError(
        absl::StrCat("Failed to fetch primary signature: ", primary.message()));
  }
  // Read now, because the rounds below verify without asking for the count again.
  const DWORD secondary_count = call.settings.cSecondarySigs;
  call.settings.dwFlags = WSS_VERIFY_SPECIFIC;
  // Secondaries are numbered from 1, as 0 is the primary: a count of 2 visits 1 and 2.
  for (DWORD index = 1; index <= secondary_count; ++index) {
    // Releases the previous signature's state, whose record is complete by now. The last round's
    // state is left to the destructor.
    call.Close();
    call.settings.dwIndex = index;
    const LONG result = call.Verify();
    if (result != 0) {
      // Read before logging, which could change the thread's last error.
      const DWORD last_error = GetLastError();
      LOG(ERROR) << absl::StrCat(
          "Secondary signature failed verification, result ",
          absl::Hex(static_cast<uint32_t>(result)), ", last error ",
          absl::Hex(last_error));
      // No record is added, so a record's position can be lower than its signature index.
      continue;
    }
    absl::Status secondary = GetPublicKeyData(
        call.data.hWVTStateData, signatures_data->add_public_key_data());
    // The names-only record is kept and the call still succeeds.
    if (!secondary.ok()) {
      LOG(ERROR) << "Secondary SPKI public key extraction error: "
                 << secondary.message();
    }
  }
  return absl::OkStatus();
}

}  // namespace kest::desktop::libraries::process_identity
