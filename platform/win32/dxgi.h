// DXGI adapters: a factory lists the machine's graphics adapters (from the
// kernel's DRM devices, see drm_adapters.h), and each adapter gives its
// description record and the user-mode driver version for IDXGIDevice.
#ifndef KEST_PLATFORM_WIN32_DXGI_H_
#define KEST_PLATFORM_WIN32_DXGI_H_

#include "platform/win32/objbase.h"
#include "platform/win32/types.h"

using REFGUID = const GUID&;

#define DXGI_ERROR_INVALID_CALL static_cast<HRESULT>(0x887A0001L)
#define DXGI_ERROR_NOT_FOUND static_cast<HRESULT>(0x887A0002L)
#define DXGI_ERROR_UNSUPPORTED static_cast<HRESULT>(0x887A0004L)

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];  // NUL-terminated
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;  // subsystem device id << 16 | subsystem vendor id
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
};

struct IDXGIAdapter : IUnknown {
  // S_OK and the record; DXGI_ERROR_INVALID_CALL for a null record.
  virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
  // For IID_IDXGIDevice: S_OK and the user-mode driver version (four 16-bit
  // fields, most significant first) when the driver reports one, else
  // DXGI_ERROR_UNSUPPORTED, as for every other interface. A null version
  // only asks whether the interface is supported.
  virtual HRESULT CheckInterfaceSupport(REFGUID interface_name,
                                        LARGE_INTEGER* umd_version) = 0;
};

struct IDXGIFactory : IUnknown {
  // The adapter at `index` (one reference, for the caller to release);
  // DXGI_ERROR_NOT_FOUND past the last one, DXGI_ERROR_INVALID_CALL for a
  // null out-pointer. The list is taken when the factory is created.
  virtual HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) = 0;
};

struct IDXGIDevice : IUnknown {};

// {7B7166EC-21C7-44AE-B21A-C9AE321AE369}
inline constexpr IID IID_IDXGIFactory = {
    0x7B7166EC, 0x21C7, 0x44AE, {0xB2, 0x1A, 0xC9, 0xAE, 0x32, 0x1A, 0xE3, 0x69}};
// {2411E7E1-12AC-4CCF-BD14-9798E8534DC0}
inline constexpr IID IID_IDXGIAdapter = {
    0x2411E7E1, 0x12AC, 0x4CCF, {0xBD, 0x14, 0x97, 0x98, 0xE8, 0x53, 0x4D, 0xC0}};
// {54EC77FA-1377-44E6-8C32-88FD5F44C84C}
inline constexpr IID IID_IDXGIDevice = {
    0x54EC77FA, 0x1377, 0x44E6, {0x8C, 0x32, 0x88, 0xFD, 0x5F, 0x44, 0xC8, 0x4C}};

// Creates a factory over the adapters present now and returns its
// interface `iid` (IID_IDXGIFactory or IID_IUnknown; E_NOINTERFACE for any
// other, DXGI_ERROR_INVALID_CALL for a null out-pointer). A failure also
// sets the last error.
extern "C" HRESULT CreateDXGIFactory(REFIID iid, void** factory);

#endif  // KEST_PLATFORM_WIN32_DXGI_H_
