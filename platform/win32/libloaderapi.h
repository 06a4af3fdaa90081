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

// PE files loaded as data files, and their resources.
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
using HRSRC = struct HRSRC__*;
using HGLOBAL = HANDLE;

// With LOAD_LIBRARY_AS_DATAFILE (the only flag served; others are
// ERROR_INVALID_PARAMETER, as is a non-null `file`), maps the PE file
// `file_name` read-only for its resources. The handle has its lowest bit
// set, as a data-file module's has. Null with the open's error, or
// ERROR_BAD_EXE_FORMAT for a file that is not a PE image.
HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags);

// Releases a module from LoadLibraryExW; its resource pointers die with it.
// Any other value: FALSE with ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE module);

// The first language of resource `name` of `type` (MAKEINTRESOURCEA ids,
// "#123" texts or names). Null with ERROR_RESOURCE_DATA_NOT_FOUND,
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND when it is
// missing, ERROR_BAD_EXE_FORMAT for a resource directory that is malformed
// or loops, ERROR_INVALID_HANDLE for a module that is not loaded here (a
// null module, this program, is no PE image: ERROR_RESOURCE_DATA_NOT_FOUND).
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);

// The resource's size in bytes; 0 with ERROR_INVALID_HANDLE for a resource
// that is not of `module`.
DWORD SizeofResource(HMODULE module, HRSRC resource);

// The resource's bytes inside the module's mapping; null with
// ERROR_INVALID_HANDLE as above.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);

// The first byte of a loaded resource (the value itself).
LPVOID LockResource(HGLOBAL resource_data);

#endif  // KEST_PLATFORM_WIN32_LIBLOADERAPI_H_
