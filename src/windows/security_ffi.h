// The host's exports for security descriptors on file trees, data
// protection of the current user, the local application-data folder of
// another process's user and full-screen detection. Each failure is stored in
// the last-error slot and logged.
#ifndef KEST_SRC_WINDOWS_SECURITY_FFI_H_
#define KEST_SRC_WINDOWS_SECURITY_FFI_H_

#include "base/export.h"
#include "bridge/serialized_data.h"
#include "platform/win32/types.h"

// Applies the DACL of `sddl` to `path` and everything below it, replacing
// what is there and cutting inheritance from the parent; the calling isolate
// is left during the walk. 0 or the Win32 error (also in the slot):
// ERROR_INVALID_SECURITY_DESCR (1338) when the text has no DACL.
KEST_EXPORT DWORD ffi_SetSecurityFromSddl(const WCHAR* path, const WCHAR* sddl);

// Protects or unprotects the low 32 bits' worth of `input` for the current
// user. The result's block is LocalAlloc'ed (the host frees it with
// LocalFree); {null, 0} on failure.
KEST_EXPORT SerializedData ffi_CryptProtectData(SerializedData plain);
KEST_EXPORT SerializedData ffi_CryptUnprotectData(SerializedData protected_data);

// The local application-data folder of the user that process `process_id`
// runs as (CoTaskMemAlloc'ed: the host frees it with CoTaskMemFree), or null.
KEST_EXPORT WCHAR* ffi_SHGetKnownFolderPathForAppDataLocalAndPid(
    DWORD process_id);

// Whether a full-screen exclusive (Direct3D) application is running.
KEST_EXPORT bool ffi_IsFullScreenExclusiveAppRunning();

#endif  // KEST_SRC_WINDOWS_SECURITY_FFI_H_
