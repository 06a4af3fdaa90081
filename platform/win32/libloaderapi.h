// Which loaded module holds an address, and that module's file name.
#ifndef KEST_PLATFORM_WIN32_LIBLOADERAPI_H_
#define KEST_PLATFORM_WIN32_LIBLOADERAPI_H_

#include "platform/win32/types.h"

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `name` is an address and
// *module becomes the load address of the object that holds it (reference
// counts are never changed). Other uses: ERROR_NOT_SUPPORTED. An address in
// no object: ERROR_MOD_NOT_FOUND.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);

// The full path of `module` (null: the program) in `buffer`, cut to
// size - 1 characters and NUL-terminated (ERROR_INSUFFICIENT_BUFFER when
// cut); returns the characters written, or 0 with the last error set.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

#endif  // KEST_PLATFORM_WIN32_LIBLOADERAPI_H_
