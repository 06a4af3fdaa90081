// A minimal COM: apartments per thread (CoInitializeEx/CoUninitialize),
// process security (CoInitializeSecurity), in-process creation of the two
// WMI classes (CoCreateInstance), proxy blankets, BSTR strings and VARIANTs.
#ifndef KEST_PLATFORM_WIN32_OBJBASE_H_
#define KEST_PLATFORM_WIN32_OBJBASE_H_

#include "platform/win32/hresult.h"
#include "platform/win32/shlobj.h"  // GUID
#include "platform/win32/types.h"

using CLSID = GUID;
using IID = GUID;
using REFCLSID = const CLSID&;
using REFIID = const IID&;
using BSTR = WCHAR*;
using VARTYPE = WORD;

#define S_FALSE static_cast<HRESULT>(1)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002L)
#define E_POINTER static_cast<HRESULT>(0x80004003L)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000EL)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154L)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0L)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106L)
#define RPC_E_TOO_LATE static_cast<HRESULT>(0x80010119L)

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define CLSCTX_INPROC_SERVER 0x1u

#define RPC_C_AUTHN_LEVEL_DEFAULT 0u
#define RPC_C_AUTHN_LEVEL_CALL 3u
#define RPC_C_IMP_LEVEL_IMPERSONATE 3u
#define RPC_C_AUTHN_WINNT 10u
#define RPC_C_AUTHZ_NONE 0u
#define EOAC_NONE 0u

#define VT_EMPTY 0
#define VT_NULL 1
#define VT_I4 3
#define VT_BSTR 8

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    BSTR bstrVal;
  };
};

// Initialises COM on the calling thread: S_OK the first time, S_FALSE when it
// already is in the same mode (each success needs a CoUninitialize), and
// RPC_E_CHANGED_MODE (nothing changed) when it is in the other mode.
extern "C" HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
extern "C" void CoUninitialize();

// Records the process's COM security once: S_OK for the first call in the
// process, RPC_E_TOO_LATE afterwards; CO_E_NOTINITIALIZED on a thread
// without COM. The arguments are accepted and not enforced.
HRESULT CoInitializeSecurity(void* security_descriptor, LONG auth_services,
                             void* auth_service_list, void* reserved1,
                             DWORD authn_level, DWORD imp_level,
                             void* auth_list, DWORD capabilities,
                             void* reserved3);

// Creates WbemLocator or WbemRefresher (wbemcli.h) in process and returns
// the interface `iid` of it. CO_E_NOTINITIALIZED on a thread without COM,
// REGDB_E_CLASSNOTREG for another class or without CLSCTX_INPROC_SERVER,
// E_NOINTERFACE for an interface the class lacks, E_POINTER for a null out.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD cls_context,
                         REFIID iid, LPVOID* object);

// Accepted for the WMI services object: every call is local. E_INVALIDARG
// for a null proxy.
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_service,
                          DWORD authz_service, WCHAR* server_principal,
                          DWORD authn_level, DWORD imp_level, void* auth_info,
                          DWORD capabilities);

// BSTR: UTF-16 text after a 4-byte byte length, NUL-terminated.
BSTR SysAllocString(const WCHAR* text);
void SysFreeString(BSTR text);  // null is allowed
UINT SysStringLen(BSTR text);   // 0 for null

void VariantInit(VARIANT* variant);
HRESULT VariantClear(VARIANT* variant);  // frees a BSTR value

#endif  // KEST_PLATFORM_WIN32_OBJBASE_H_
