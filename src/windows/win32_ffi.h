// The Win32 pass-through exports for the host: thin wrappers that call one
// Win32 function with the host's arguments, record the Win32 error in the
// module-wide slot and return the function's own result; the value wrappers;
// and the creation of the host's message pipe.
#ifndef KEST_SRC_WINDOWS_WIN32_FFI_H_
#define KEST_SRC_WINDOWS_WIN32_FFI_H_

#include "base/export.h"
#include "platform/win32/types.h"

// The value in the last-error slot.
KEST_EXPORT DWORD ff_GetLastError();

// Pass-throughs: the slot receives GetLastError() after every call.
KEST_EXPORT BOOL ff_GetNamedPipeClientProcessId(HANDLE pipe, ULONG* process_id);
KEST_EXPORT BOOL ff_GetNamedPipeServerProcessId(HANDLE pipe, ULONG* process_id);
KEST_EXPORT HANDLE ffi_CreateFileW(const WCHAR* file_name, DWORD desired_access,
                                   DWORD share_mode,
                                   SECURITY_ATTRIBUTES* attributes,
                                   DWORD creation_disposition,
                                   DWORD flags_and_attributes,
                                   HANDLE template_file);
KEST_EXPORT HANDLE ffi_createEventW(SECURITY_ATTRIBUTES* attributes,
                                    BOOL manual_reset, BOOL initial_state,
                                    const WCHAR* name);
KEST_EXPORT BOOL ffi_CancelIoEx(HANDLE file, OVERLAPPED* overlapped);
// GetOverlappedResult with wait; the byte count is discarded. It blocks
// without leaving the isolate.
KEST_EXPORT BOOL ffi_WaitForOverlappedCompletion(HANDLE file,
                                                 OVERLAPPED* overlapped);
// These two leave the calling Dart isolate while they block.
KEST_EXPORT DWORD ff_WaitForSingleObject(HANDLE object, DWORD milliseconds);
KEST_EXPORT BOOL ffi_ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);

// Value wrappers: the value, or 0xFFFFFFFF with the error in the slot (the
// slot is written only on failure).
KEST_EXPORT DWORD ffi_ProcessIdToSessionId(DWORD process_id);
KEST_EXPORT DWORD ffi_NamedPipeServerSessionId(HANDLE pipe);
KEST_EXPORT DWORD ffi_NamedPipeClientSessionId(HANDLE pipe);

// A new instance of the message pipe `name` (overlapped, duplex, local
// clients only, 255 instances), secured by `sddl` (null or empty: the
// default descriptor), the first of its name when `first_instance`.
// INVALID_HANDLE_VALUE with the error in the slot on failure.
KEST_EXPORT HANDLE ff_CreateNamedPipe(const WCHAR* name, const WCHAR* sddl,
                                      bool first_instance);

#endif  // KEST_SRC_WINDOWS_WIN32_FFI_H_
