// Win32 base types with their Windows widths, for code written against the
// Win32 interfaces of the stand-in layer.
#ifndef KEST_PLATFORM_WIN32_TYPES_H_
#define KEST_PLATFORM_WIN32_TYPES_H_

#include <cstdint>

using BYTE = std::uint8_t;
using BOOLEAN = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using LONG = std::int32_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;

using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

using HANDLE = void*;
using HINSTANCE = HANDLE;
using HMODULE = HANDLE;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(-1))

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#endif  // KEST_PLATFORM_WIN32_TYPES_H_
