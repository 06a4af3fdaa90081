// WinVerifyTrust and the helper calls that read its state.
#include <cstddef>
#include <memory>

#include "platform/win32/authenticode_verifier.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/hresult.h"
#include "platform/win32/softpub.h"
#include "platform/win32/trust_state.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"
#include "platform/win32/wintrust.h"

namespace {

using ::kest::win32::PeFileSource;
using ::kest::win32::TrustState;

// The subject interface package of PE images,
// {C689AAB8-8E78-11D0-8C47-00C04FC295EE}.
constexpr GUID kPeImageSubject = {
    0xc689aab8u, 0x8e78u, 0x11d0u,
    {0x8cu, 0x47u, 0x00u, 0xc0u, 0x4fu, 0xc2u, 0x95u, 0xeeu}};

// Sets the thread's last error only on failure, with the same 32 bits as the returned code; on
// success the earlier last error stays as it was.
LONG Finish(HRESULT result) {
  if (result != 0) SetLastError(static_cast<DWORD>(result));
  return result;
}

// The settings, when the structure is large enough to hold them.
WINTRUST_SIGNATURE_SETTINGS* SettingsOf(const WINTRUST_DATA* data) {
  // WinVerifyTrust also accepts the shorter layout that ends just before pSignatureSettings. For
  // such a caller the field lies past the end of its structure, so the size has to be checked
  // before the read.
  if (data->cbStruct < sizeof(WINTRUST_DATA)) return nullptr;
  return data->pSignatureSettings;
}

// Opens what the file information names: its handle when it has one, else
// its path (closing that handle again once the source is made; the source
// keeps the open file).
std::unique_ptr<PeFileSource> OpenSubject(const WINTRUST_FILE_INFO& file) {
  // Both null and INVALID_HANDLE_VALUE count as "no handle". When a handle and a path are both
  // given, the handle wins and the path is not opened.
  if (file.hFile != nullptr && file.hFile != INVALID_HANDLE_VALUE) {
    return PeFileSource::ForHandle(file.hFile);
  }
  // A null source is not reported here; Verify turns it into CRYPT_E_FILE_ERROR.
  if (file.pcwszFilePath == nullptr) return nullptr;
  HANDLE opened = CreateFileW(file.pcwszFilePath, GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return nullptr;
  std::unique_ptr<PeFileSource> source = PeFileSource::ForHandle(opened);
  CloseHandle(opened);
  return source;
}

// Runs the checks from cheap to costly: every malformed argument is refused before the file is
// opened. Those early returns write nothing to the settings and register no state.
LONG Verify(WINTRUST_DATA* data, const GUID& action) {
  // pFile shares a union with the other subject kinds, so it may be read only after this check.
  if (data->dwUnionChoice != WTD_CHOICE_FILE) {
    return Finish(TRUST_E_SUBJECT_FORM_UNKNOWN);
  }
  const WINTRUST_FILE_INFO* file = data->pFile;
  if (file == nullptr || file->cbStruct < sizeof(WINTRUST_FILE_INFO)) {
    return Finish(E_INVALIDARG);
  }
  // A null pgKnownSubject makes no claim about the format and is accepted; the PE image GUID is
  // the one claim that passes.
  if (file->pgKnownSubject != nullptr &&
      !(*file->pgKnownSubject == kPeImageSubject)) {
    return Finish(TRUST_E_SUBJECT_FORM_UNKNOWN);
  }
  WINTRUST_SIGNATURE_SETTINGS* settings = SettingsOf(data);
  if (settings != nullptr &&
      (settings->cbStruct < sizeof(WINTRUST_SIGNATURE_SETTINGS) ||
       settings->pCryptoPolicy != nullptr)) {
    return Finish(E_INVALIDARG);
  }
  // dwIndex counts only together with WSS_VERIFY_SPECIFIC. With the flag and dwIndex 1, the second
  // signature is verified; without the flag, the same structure selects signature 0.
  const DWORD index = settings != nullptr &&
                              (settings->dwFlags & WSS_VERIFY_SPECIFIC)
                          ? settings->dwIndex
                          : 0;
  std::unique_ptr<PeFileSource> source = OpenSubject(*file);
  kest::win32::authenticode::Verification verification;
  if (source == nullptr) {
    verification.result = CRYPT_E_FILE_ERROR;
  } else {
    verification = kest::win32::authenticode::VerifyImage(*source, index);
  }
  // The outputs are written for failed verifications too, so dwVerifiedSigIndex tells which
  // signature was tried, not that it passed.
  if (settings != nullptr) {
    if (settings->dwFlags & WSS_GET_SECONDARY_SIG_COUNT) {
      settings->cSecondarySigs = verification.secondary_signatures;
    }
    settings->dwVerifiedSigIndex = index;
  }
  // A state is registered whatever the result, so a caller that asked for VERIFY has to make the
  // CLOSE call after a failure as well. IGNORE leaves hWVTStateData untouched.
  if (data->dwStateAction == WTD_STATEACTION_VERIFY) {
    auto state = std::make_unique<TrustState>(data, action);
    if (verification.chain.has_value()) state->SetSigner(*verification.chain);
    state->SetFinalError(verification.result);
    data->hWVTStateData = kest::win32::RegisterTrustState(std::move(state));
  }
  return Finish(verification.result);
}

}  // namespace

LONG WinVerifyTrust(HWND /*window*/, GUID* action, LPVOID raw_data) {
  auto* data = static_cast<WINTRUST_DATA*>(raw_data);
  // The null tests must come first, since the size test and the action comparison below read
  // through these pointers.
  if (action == nullptr || data == nullptr ||
      data->cbStruct < offsetof(WINTRUST_DATA, pSignatureSettings)) {
    return Finish(E_INVALIDARG);
  }
  if (!(*action == WINTRUST_ACTION_GENERIC_VERIFY_V2)) {
    return Finish(TRUST_E_PROVIDER_UNKNOWN);
  }
  switch (data->dwStateAction) {
    case WTD_STATEACTION_CLOSE:
      // The result of the release is ignored: closing an unknown or already closed handle also
      // returns 0 and leaves the last error alone.
      kest::win32::ReleaseTrustState(data->hWVTStateData);
      data->hWVTStateData = nullptr;
      return 0;
    case WTD_STATEACTION_VERIFY:
    case WTD_STATEACTION_IGNORE:
      return Verify(data, *action);
    default:
      return Finish(E_INVALIDARG);
  }
}

// The result belongs to the registered state and must not be used once that state is closed.
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE state) {
  TrustState* found = kest::win32::FindTrustState(state);
  return found == nullptr ? nullptr : found->provider_data();
}

CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(
    CRYPT_PROVIDER_DATA* data, DWORD signer_index, BOOL counter_signer,
    DWORD counter_signer_index) {
  // Indexes count from zero, so with csSigners at 1, index 0 gives the signer and index 1 gives
  // null.
  if (data == nullptr || signer_index >= data->csSigners) return nullptr;
  CRYPT_PROVIDER_SGNR* signer = &data->pasSigners[signer_index];
  if (!counter_signer) return signer;
  if (counter_signer_index >= signer->csCounterSigners) return nullptr;
  return &signer->pasCounterSigners[counter_signer_index];
}

// Index 0 is the signing certificate, and higher indexes move towards the root.
CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer,
                                                  DWORD index) {
  if (signer == nullptr || index >= signer->csCertChain) return nullptr;
  return &signer->pasCertChain[index];
}
