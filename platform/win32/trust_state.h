// What one WinVerifyTrust verification leaves behind: the provider data, the
// verified signer and its chain, as the helper calls hand them out. A state
// lives in a process-wide registry until WTD_STATEACTION_CLOSE.
#ifndef KEST_PLATFORM_WIN32_TRUST_STATE_H_
#define KEST_PLATFORM_WIN32_TRUST_STATE_H_

#include <memory>
#include <vector>

#include "platform/win32/authenticode_chain.h"
#include "platform/win32/certificate_context.h"
#include "platform/win32/wintrust.h"

namespace kest::win32 {

class TrustState {
 public:
  TrustState(WINTRUST_DATA* data, const GUID& action);
  TrustState(const TrustState&) = delete;
  TrustState& operator=(const TrustState&) = delete;

  // Records the signer of the verified signature with its chain and the
  // chain's result.
  void SetSigner(const authenticode::ChainResult& chain);
  void SetFinalError(HRESULT error) {
    data_.dwFinalError = static_cast<DWORD>(error);
  }
  CRYPT_PROVIDER_DATA* provider_data() { return &data_; }

 private:
  GUID action_;
  char usage_oid_[sizeof(szOID_PKIX_KP_CODE_SIGNING)] = szOID_PKIX_KP_CODE_SIGNING;
  std::vector<std::unique_ptr<CertificateContext>> contexts_;
  std::vector<CERT_CHAIN_ELEMENT> elements_;
  std::vector<PCERT_CHAIN_ELEMENT> element_pointers_;
  CERT_SIMPLE_CHAIN simple_chain_{};
  PCERT_SIMPLE_CHAIN simple_chain_pointer_ = &simple_chain_;
  CERT_CHAIN_CONTEXT chain_context_{};
  std::vector<CRYPT_PROVIDER_CERT> certificates_;
  CRYPT_PROVIDER_SGNR signer_{};
  CRYPT_PROVIDER_DATA data_{};
};

// Keeps `state` and returns the handle that names it (never null).
HANDLE RegisterTrustState(std::unique_ptr<TrustState> state);
// The state `handle` names, or null. It stays valid until it is released.
TrustState* FindTrustState(HANDLE handle);
// Releases the state; false when `handle` names none.
bool ReleaseTrustState(HANDLE handle);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_TRUST_STATE_H_
