// COM's per-thread apartment state, the process's one-time security and the
// in-process class table.
#include <atomic>
#include <cstring>

#include "platform/win32/objbase.h"
#include "platform/win32/wbemcli.h"
#include "platform/win32/wmi_objects.h"

namespace {

// The calling thread's apartment: its mode and the number of successful
// initialisations not yet undone.
struct Apartment {
  DWORD mode = 0;
  int count = 0;
};
// Each thread has its own apartment, so initialising one thread does nothing for another.
thread_local Apartment apartment;

// Set once for the process; CoUninitialize does not reset it.
std::atomic<bool> security_initialized{false};

}  // namespace

// Only the apartment-threading bit is compared; other flags may differ between calls. S_OK and
// S_FALSE each raise the count and need a CoUninitialize, while RPC_E_CHANGED_MODE leaves it
// alone.
extern "C" HRESULT CoInitializeEx(LPVOID /*reserved*/, DWORD co_init) {
  const DWORD mode = co_init & COINIT_APARTMENTTHREADED;
  if (apartment.count > 0) {
    if (apartment.mode != mode) return RPC_E_CHANGED_MODE;
    ++apartment.count;
    return S_FALSE;
  }
  apartment = {mode, 1};
  return S_OK;
}

extern "C" void CoUninitialize() {
  if (apartment.count > 0) --apartment.count;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*,
                             DWORD, void*) {
  if (apartment.count == 0) return CO_E_NOTINITIALIZED;
  // The exchange lets exactly one caller see false, even when threads race. The apartment check
  // comes first, so a call from an uninitialised thread does not use up the one success.
  return security_initialized.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* /*outer*/, DWORD cls_context,
                         REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (apartment.count == 0) return CO_E_NOTINITIALIZED;
  if ((cls_context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  IUnknown* instance = nullptr;
  if (clsid == CLSID_WbemLocator) {
    instance = kest::win32::NewWbemLocator();
  } else if (clsid == CLSID_WbemRefresher) {
    instance = kest::win32::NewWbemRefresher();
  } else {
    return REGDB_E_CLASSNOTREG;
  }
  const HRESULT result = instance->QueryInterface(iid, object);
  // Drops the creation reference: after a successful query the caller's reference keeps the
  // object, after a failed one this frees it.
  instance->Release();
  return result;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, WCHAR*, DWORD, DWORD,
                          void*, DWORD) {
  return proxy == nullptr ? E_INVALIDARG : S_OK;
}

// A BSTR points just past a four-byte prefix holding the text's size in bytes without the NUL.
// "abc" takes 4 + 8 = 12 bytes, with 6 in the prefix.
BSTR SysAllocString(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) ++length;
  auto* block = static_cast<char*>(
      ::operator new(sizeof(uint32_t) + (length + 1) * sizeof(WCHAR)));
  const uint32_t bytes = static_cast<uint32_t>(length * sizeof(WCHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* string = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
  std::memcpy(string, text, (length + 1) * sizeof(WCHAR));
  return string;
}

void SysFreeString(BSTR text) {
  // Steps back to the block's start, the address that operator new returned.
  if (text != nullptr) ::operator delete(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

// Reads the prefix instead of scanning, so the cost does not grow with the text.
UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<char*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(WCHAR);
}

void VariantInit(VARIANT* variant) {
  std::memset(variant, 0, sizeof *variant);
  variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  if (variant->vt == VT_BSTR) SysFreeString(variant->bstrVal);
  // Resetting to VT_EMPTY keeps a second clear from freeing the string again.
  VariantInit(variant);
  return S_OK;
}
