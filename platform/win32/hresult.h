// HRESULT values and the macros that test and build them.
#ifndef KEST_PLATFORM_WIN32_HRESULT_H_
#define KEST_PLATFORM_WIN32_HRESULT_H_

#include "platform/win32/types.h"

#ifndef S_OK
#define S_OK static_cast<HRESULT>(0)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG static_cast<HRESULT>(0x80070057L)
#endif
#ifndef E_FAIL
#define E_FAIL static_cast<HRESULT>(0x80004005L)
#endif
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#endif
#ifndef FAILED
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#endif
// The HRESULT of a Win32 error code (0 stays S_OK).
#ifndef HRESULT_FROM_WIN32
#define HRESULT_FROM_WIN32(x)                                         \
  (static_cast<HRESULT>(x) <= 0                                       \
       ? static_cast<HRESULT>(x)                                      \
       : static_cast<HRESULT>((static_cast<DWORD>(x) & 0x0000FFFFu) | \
                              0x80070000u))
#endif

#endif  // KEST_PLATFORM_WIN32_HRESULT_H_
