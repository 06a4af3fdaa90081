// The DXGI factory and adapter objects: reference-counted, over the adapter
// list taken when the factory is created.
#include "platform/win32/dxgi.h"

#include <utility>
#include <vector>

#include "platform/win32/com_object.h"
#include "platform/win32/drm_adapters.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Implements the factory and adapter objects over plain adapter records. CreateDXGIFactory takes
// the current list once and hands it to a Factory, and each EnumAdapters call creates a new
// Adapter holding its own copy of one record. Adapters therefore don't depend on the factory's
// lifetime, and later changes to the list don't reach existing objects.
class Adapter final : public ComObject<IDXGIAdapter> {
 public:
  explicit Adapter(GraphicsAdapter adapter) : adapter_(std::move(adapter)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, {IID_IDXGIAdapter});
  }

  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (desc == nullptr) return DXGI_ERROR_INVALID_CALL;
    *desc = adapter_.desc;
    return S_OK;
  }

  HRESULT CheckInterfaceSupport(REFGUID interface_name,
                                LARGE_INTEGER* umd_version) override {
    // The version is left unwritten on this path, so a caller's earlier value survives an
    // unsupported answer.
    if (!(interface_name == IID_IDXGIDevice) || !adapter_.driver_version) {
      return DXGI_ERROR_UNSUPPORTED;
    }
    if (umd_version != nullptr) {
      umd_version->QuadPart = static_cast<LONGLONG>(*adapter_.driver_version);
    }
    return S_OK;
  }

 private:
  void* First(REFIID) override { return static_cast<IDXGIAdapter*>(this); }
  const GraphicsAdapter adapter_;
};

class Factory final : public ComObject<IDXGIFactory> {
 public:
  explicit Factory(std::vector<GraphicsAdapter> adapters)
      : adapters_(std::move(adapters)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, {IID_IDXGIFactory});
  }

  HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
    if (adapter == nullptr) return DXGI_ERROR_INVALID_CALL;
    *adapter = nullptr;
    // The out-pointer is already null here, so a caller that walks indexes until
    // DXGI_ERROR_NOT_FOUND ends with a null adapter. An empty list gives this answer at index 0.
    if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
    *adapter = new Adapter(adapters_[index]);
    return S_OK;
  }

 private:
  void* First(REFIID) override { return static_cast<IDXGIFactory*>(this); }
  // Const, so an index names the same adapter for the factory's whole life.
  const std::vector<GraphicsAdapter> adapters_;
};

}  // namespace
}  // namespace kest::win32

HRESULT CreateDXGIFactory(REFIID iid, void** factory) {
  // Comes before the argument checks, so an injected failure wins even over a null out-pointer,
  // which is why the write below is guarded.
  if (kest::win32::InjectedFailure("CreateDXGIFactory")) {
    if (factory != nullptr) *factory = nullptr;
    // Passes on the last error left by the injected failure, so the result and GetLastError agree.
    return HRESULT_FROM_WIN32(GetLastError());
  }
  if (factory == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return DXGI_ERROR_INVALID_CALL;
  }
  *factory = nullptr;
  // Checked before the factory is built, so a refused interface never reads the adapter list, and
  // the out-pointer is already null.
  if (!(iid == IID_IDXGIFactory || iid == IID_IUnknown)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return E_NOINTERFACE;
  }
  *factory = static_cast<IDXGIFactory*>(
      new kest::win32::Factory(kest::win32::CurrentGraphicsAdapters()));
  return S_OK;
}
