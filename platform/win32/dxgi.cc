// The DXGI factory and adapter objects: reference-counted, over the adapter
// list taken when the factory is created.
#include "platform/win32/dxgi.h"

#include <atomic>
#include <utility>
#include <vector>

#include "platform/win32/drm_adapters.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// IUnknown's reference counting and QueryInterface for one interface.
template <typename Interface>
class RefCounted : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == own_iid_)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  explicit RefCounted(const IID& own_iid) : own_iid_(own_iid) {}
  virtual ~RefCounted() = default;

 private:
  const IID own_iid_;
  std::atomic<ULONG> references_{1};
};

class Adapter final : public RefCounted<IDXGIAdapter> {
 public:
  explicit Adapter(GraphicsAdapter adapter)
      : RefCounted(IID_IDXGIAdapter), adapter_(std::move(adapter)) {}

  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (desc == nullptr) return DXGI_ERROR_INVALID_CALL;
    *desc = adapter_.desc;
    return S_OK;
  }

  HRESULT CheckInterfaceSupport(REFGUID interface_name,
                                LARGE_INTEGER* umd_version) override {
    if (!(interface_name == IID_IDXGIDevice) || !adapter_.driver_version) {
      return DXGI_ERROR_UNSUPPORTED;
    }
    if (umd_version != nullptr) {
      umd_version->QuadPart = static_cast<LONGLONG>(*adapter_.driver_version);
    }
    return S_OK;
  }

 private:
  const GraphicsAdapter adapter_;
};

class Factory final : public RefCounted<IDXGIFactory> {
 public:
  explicit Factory(std::vector<GraphicsAdapter> adapters)
      : RefCounted(IID_IDXGIFactory), adapters_(std::move(adapters)) {}

  HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
    if (adapter == nullptr) return DXGI_ERROR_INVALID_CALL;
    *adapter = nullptr;
    if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
    *adapter = new Adapter(adapters_[index]);
    return S_OK;
  }

 private:
  const std::vector<GraphicsAdapter> adapters_;
};

}  // namespace
}  // namespace kest::win32

HRESULT CreateDXGIFactory(REFIID iid, void** factory) {
  if (kest::win32::InjectedFailure("CreateDXGIFactory")) {
    if (factory != nullptr) *factory = nullptr;
    return HRESULT_FROM_WIN32(GetLastError());
  }
  if (factory == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return DXGI_ERROR_INVALID_CALL;
  }
  *factory = nullptr;
  if (!(iid == IID_IDXGIFactory || iid == IID_IUnknown)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return E_NOINTERFACE;
  }
  *factory = static_cast<IDXGIFactory*>(
      new kest::win32::Factory(kest::win32::CurrentGraphicsAdapters()));
  return S_OK;
}
