// The trust state's platform structures and the registry of open states.
#include "platform/win32/trust_state.h"

#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// FILETIME counts ticks of 100 nanoseconds since 1601. Unix time 0 gives 11644473600 * 10000000 =
// 116444736000000000 ticks, split into high word 0x019DB1DE and low word 0xD53E8000.
FILETIME Now() {
  constexpr unsigned long long kSecondsFrom1601To1970 = 11644473600ULL;
  const unsigned long long ticks =
      (static_cast<unsigned long long>(std::time(nullptr)) + kSecondsFrom1601To1970) *
      10000000ULL;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Owns every open state and hands out number-like handles for them. The mutex guards the map and
// the counter, not the states themselves.
class Registry {
 public:
  HANDLE Add(std::unique_ptr<TrustState> state) {
    absl::MutexLock lock(&mutex_);
    // Steps before use, so the first handle is 0x7a000004. Values are not reused after a close,
    // which keeps an old handle from finding a newer state.
    next_ += 4;
    HANDLE handle = reinterpret_cast<HANDLE>(next_);
    states_[handle] = std::move(state);
    return handle;
  }
  // The pointer outlives the lock but not the entry: callers must not use it while another thread
  // may remove the same handle.
  TrustState* Find(HANDLE handle) {
    absl::MutexLock lock(&mutex_);
    auto it = states_.find(handle);
    return it == states_.end() ? nullptr : it->second.get();
  }
  bool Remove(HANDLE handle) {
    // Declared before the lock, so it is destroyed after the mutex is released and the state's
    // destructor runs outside the lock.
    std::unique_ptr<TrustState> released;
    absl::MutexLock lock(&mutex_);
    auto it = states_.find(handle);
    if (it == states_.end()) return false;
    released = std::move(it->second);
    states_.erase(it);
    return true;
  }

 private:
  absl::Mutex mutex_;
  // Handles count up from a value no handle table gives out.
  uintptr_t next_ ABSL_GUARDED_BY(mutex_) = 0x7a000000u;
  absl::flat_hash_map<HANDLE, std::unique_ptr<TrustState>> states_
      ABSL_GUARDED_BY(mutex_);
};

Registry& TheRegistry() {
  // Allocated once and not deleted, so the registry stays usable while other static objects are
  // destroyed at exit.
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

// Keeps a pointer to the caller's structure, not a copy, so that structure has to outlive any use
// of it through the state. The action is copied, and pgActionID points to that copy.
TrustState::TrustState(WINTRUST_DATA* data, const GUID& action)
    : action_(action) {
  data_.cbStruct = sizeof(data_);
  data_.pWintrustData = data;
  data_.hWndParent = nullptr;
  data_.pgActionID = &action_;
  data_.dwEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  data_.dwSubjectChoice = WTD_CHOICE_FILE;
  data_.pszUsageOID = usage_oid_;
  data_.sftSystemTime = Now();
  data_.dwProvFlags = data->dwProvFlags;
  data_.pSigSettings = data->pSignatureSettings;
}

// Fills the linked structures from the chain, signing certificate first. Call it once per state:
// it appends to the vectors whose addresses the structures hold.
void TrustState::SetSigner(const authenticode::ChainResult& chain) {
  for (const auto& certificate : chain.certificates) {
    auto context = CertificateContext::Create(certificate.get());
    // Stops at the first certificate that cannot be converted, so the list has no gaps; `count`
    // below covers only those before it.
    if (context == nullptr) break;
    contexts_.push_back(std::move(context));
  }
  const size_t count = contexts_.size();
  // Both vectors get their final size before any address into them is taken; growing them later
  // would leave the stored pointers dangling.
  elements_.resize(count);
  certificates_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const bool is_root = i + 1 == count;
    CERT_CHAIN_ELEMENT& element = elements_[i];
    element.cbSize = sizeof(element);
    element.pCertContext = contexts_[i]->context();
    // The error goes on the last element alone. For a signer and root with CERT_E_UNTRUSTEDROOT,
    // element 0 stays clear and element 1 is marked as an untrusted root.
    if (is_root && !chain.ends_in_trusted_root) {
      element.TrustStatus.dwErrorStatus =
          chain.result == CERT_E_UNTRUSTEDROOT ? CERT_TRUST_IS_UNTRUSTED_ROOT
                                               : CERT_TRUST_IS_PARTIAL_CHAIN;
    }
    element_pointers_.push_back(&element);
    CRYPT_PROVIDER_CERT& provider_cert = certificates_[i];
    provider_cert.cbStruct = sizeof(provider_cert);
    provider_cert.pCert = contexts_[i]->context();
    provider_cert.fTrustedRoot = is_root && chain.ends_in_trusted_root;
    // Checks whether the last certificate issued itself; a chain that stops at an intermediate
    // certificate gives false.
    provider_cert.fSelfSigned =
        is_root && X509_check_issued(chain.certificates[i].get(),
                                     chain.certificates[i].get()) == X509_V_OK;
    provider_cert.pChainElement = &element;
  }
  simple_chain_.cbSize = sizeof(simple_chain_);
  simple_chain_.cElement = static_cast<DWORD>(count);
  simple_chain_.rgpElement = element_pointers_.data();
  if (chain.result != 0) {
    // The count is tested first because back() on an empty vector is undefined.
    simple_chain_.TrustStatus.dwErrorStatus =
        count > 0 ? elements_.back().TrustStatus.dwErrorStatus
                  : CERT_TRUST_IS_PARTIAL_CHAIN;
  }
  chain_context_.cbSize = sizeof(chain_context_);
  chain_context_.TrustStatus = simple_chain_.TrustStatus;
  chain_context_.cChain = 1;
  chain_context_.rgpChain = &simple_chain_pointer_;

  signer_.cbStruct = sizeof(signer_);
  // Uses the time taken in the constructor, so the signer and the provider data agree.
  signer_.sftVerifyAsOf = data_.sftSystemTime;
  signer_.csCertChain = static_cast<DWORD>(count);
  signer_.pasCertChain = certificates_.data();
  signer_.dwError = static_cast<DWORD>(chain.result);
  signer_.pChainContext = &chain_context_;
  data_.csSigners = 1;
  data_.pasSigners = &signer_;
}

HANDLE RegisterTrustState(std::unique_ptr<TrustState> state) {
  return TheRegistry().Add(std::move(state));
}

TrustState* FindTrustState(HANDLE handle) { return TheRegistry().Find(handle); }

bool ReleaseTrustState(HANDLE handle) { return TheRegistry().Remove(handle); }

}  // namespace kest::win32
