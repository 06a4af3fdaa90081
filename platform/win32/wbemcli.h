// The WMI interfaces of the process-counter query: a locator that connects
// to "ROOT\CIMV2", its services object that runs the one WQL query over
// Win32_PerfFormattedData_PerfProc_Process, the row enumerator and rows, and
// the refresher's two interfaces (present, with no operations of their own).
#ifndef KEST_PLATFORM_WIN32_WBEMCLI_H_
#define KEST_PLATFORM_WIN32_WBEMCLI_H_

#include "platform/win32/objbase.h"

#define WBEM_S_FALSE static_cast<HRESULT>(1)
#define WBEM_E_FAILED static_cast<HRESULT>(0x80041001L)
#define WBEM_E_NOT_FOUND static_cast<HRESULT>(0x80041002L)
#define WBEM_E_INVALID_PARAMETER static_cast<HRESULT>(0x80041008L)
#define WBEM_E_INVALID_CLASS static_cast<HRESULT>(0x80041010L)
#define WBEM_E_INVALID_NAMESPACE static_cast<HRESULT>(0x8004100EL)
#define WBEM_E_INVALID_QUERY static_cast<HRESULT>(0x80041017L)
#define WBEM_E_INVALID_QUERY_TYPE static_cast<HRESULT>(0x80041018L)

#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_INFINITE static_cast<LONG>(0xFFFFFFFF)

using CIMTYPE = LONG;
struct IWbemContext;

struct IWbemClassObject : IUnknown {
  // One property of the row: IDProcess as VT_I4, Name as VT_BSTR, the 64-bit
  // counters as VT_BSTR decimal text; a property the query did not select is
  // VT_NULL; an unknown name WBEM_E_NOT_FOUND.
  virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                      LONG* flavor) = 0;
};

struct IEnumWbemClassObject : IUnknown {
  // Up to `count` rows (each to be released); WBEM_S_FALSE when fewer than
  // `count` were left.
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                       ULONG* returned) = 0;
};

struct IWbemServices : IUnknown {
  // "WQL" and "SELECT <properties or *> FROM
  // Win32_PerfFormattedData_PerfProc_Process" (keywords and names in any
  // case). The rows are taken when the query runs: each process's counters
  // over a sample interval, with the "Idle" row first and the "_Total" row
  // last, both with id 0 (process_counters.h).
  virtual HRESULT ExecQuery(BSTR language, BSTR query, LONG flags,
                            IWbemContext* context,
                            IEnumWbemClassObject** enumerator) = 0;
};

struct IWbemLocator : IUnknown {
  virtual HRESULT ConnectServer(BSTR network_resource, BSTR user,
                                BSTR password, BSTR locale, LONG flags,
                                BSTR authority, IWbemContext* context,
                                IWbemServices** services) = 0;
};

struct IWbemRefresher : IUnknown {};
struct IWbemConfigureRefresher : IUnknown {};

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
inline constexpr CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {DC12A687-737F-11CF-884D-00AA004B2E24}
inline constexpr IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {C71566F2-561E-11D1-AD87-00C04FD8FDFF}
inline constexpr CLSID CLSID_WbemRefresher = {
    0xC71566F2, 0x561E, 0x11D1, {0xAD, 0x87, 0x00, 0xC0, 0x4F, 0xD8, 0xFD, 0xFF}};
// {49353C99-516B-11D1-AEA6-00C04FB68820}
inline constexpr IID IID_IWbemRefresher = {
    0x49353C99, 0x516B, 0x11D1, {0xAE, 0xA6, 0x00, 0xC0, 0x4F, 0xB6, 0x88, 0x20}};
// {49353C92-516B-11D1-AEA6-00C04FB68820}
inline constexpr IID IID_IWbemConfigureRefresher = {
    0x49353C92, 0x516B, 0x11D1, {0xAE, 0xA6, 0x00, 0xC0, 0x4F, 0xB6, 0x88, 0x20}};

#endif  // KEST_PLATFORM_WIN32_WBEMCLI_H_
