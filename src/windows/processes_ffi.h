// The host's exports for processes, their users, sessions and integrity
// levels, and the local application-data folder of a session's user. Each
// failure returns the export's failure value with the Win32 error in the
// last-error slot. Strings returned are malloc'ed (the host frees them with
// ffi_FreeHandle), except the known folder (CoTaskMemFree).
#ifndef KEST_SRC_WINDOWS_PROCESSES_FFI_H_
#define KEST_SRC_WINDOWS_PROCESSES_FFI_H_

#include <cstdint>

#include "base/export.h"
#include "platform/win32/types.h"

// Called once per named process with a new string the host owns and the
// process id, then once with (null, -1).
using ProcessEnumerationCallback = void (*)(char* image_path,
                                            int64_t process_id);

// The number of processes that could not be opened or named, or -1 when the
// process list could not be read. Always ends with one (null, -1) call.
KEST_EXPORT int32_t ffi_EnumerateProcesses(ProcessEnumerationCallback callback);

// The Win32 path of the process's image, or null.
KEST_EXPORT WCHAR* ffi_PathForProcessId(DWORD process_id);

// Whether the process exists and has not ended.
KEST_EXPORT BOOL ffi_IsProcessRunning(DWORD process_id);

// The session of the calling process, or 0xFFFFFFFF.
KEST_EXPORT DWORD ffi_CurrentWindowsSessionId();

// The SID text of the process's user, or of the user logged on to the
// session; null on failure.
KEST_EXPORT char* ffi_SidFromProcessId(DWORD process_id);
KEST_EXPORT char* ffi_SidFromWindowsSessionId(DWORD session_id);

// The ids of the active sessions in `*ids` (when there is at least one;
// release with ffi_DeleteActiveWindowsSessionIds) and their number in
// `*count` (always written).
KEST_EXPORT void ffi_GetActiveWindowsSessionIds(DWORD** ids, uint64_t* count);
KEST_EXPORT void ffi_DeleteActiveWindowsSessionIds(DWORD* ids);

// The mandatory-label RID of the process's integrity level, or 0xFFFFFFFF.
KEST_EXPORT DWORD ffi_ProcessIntegrityLevel(DWORD process_id);

// The local application-data folder of the user logged on to the session
// (CoTaskMemAlloc'ed), or null.
KEST_EXPORT WCHAR* ffi_SHGetKnownFolderPathForAppDataLocalAndSessionId(
    DWORD session_id);

#endif  // KEST_SRC_WINDOWS_PROCESSES_FFI_H_
