// Process enumeration and process image names.
//
// Image paths come in two forms. The Win32 form is the POSIX path of the
// executable (/proc/<pid>/exe), which the file stand-ins accept as it
// stands. The device form, the stand-in's equivalent of the platform's NT
// path, is "\Device\Root" followed by that path with every "/" written "\":
// /usr/bin/cat is "\Device\Root\usr\bin\cat". Names are the path's bytes
// (UTF-8 here) in the A calls and UTF-16 in the W calls.
#ifndef KEST_PLATFORM_WIN32_PSAPI_H_
#define KEST_PLATFORM_WIN32_PSAPI_H_

#include "platform/win32/types.h"

#define PROCESS_NAME_NATIVE 0x00000001u

// Fills `process_ids` with the ids of the running processes (those in
// /proc, ascending, after 0 for the idle process), as many as `bytes` holds,
// and their size in bytes in `*bytes_returned`. Null pointers are
// ERROR_NOACCESS.
BOOL K32EnumProcesses(DWORD* process_ids, DWORD bytes, DWORD* bytes_returned);

// The device form of the process's image path in `image_file_name` (`size`
// characters including the NUL); the length without the NUL, or 0 with
// ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD K32GetProcessImageFileNameA(HANDLE process, LPSTR image_file_name,
                                  DWORD size);

// The image path, Win32 form for `flags` 0 or device form for
// PROCESS_NAME_NATIVE, in `exe_name`; `*size` is its capacity in characters
// on entry and the length without the NUL on success. A path that does not
// fit is ERROR_INSUFFICIENT_BUFFER.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exe_name,
                                PDWORD size);

#endif  // KEST_PLATFORM_WIN32_PSAPI_H_
