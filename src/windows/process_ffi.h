// The host's exports for launching helper programs, watching processes end
// and its own process's counters. None of them writes the last-error slot.
#ifndef KEST_SRC_WINDOWS_PROCESS_FFI_H_
#define KEST_SRC_WINDOWS_PROCESS_FFI_H_

#include <cstdint>

#include "base/export.h"
#include "platform/win32/types.h"

// Starts `command_line` (writable; `application` may be null) in session
// `session_id`, or in the session of process `process_id` when session_id
// is negative: through CreateProcessW in the caller's own session, else as
// the session owner with that user's environment. With kill_with_parent the
// child is in a kill-on-close job that stays open for the rest of the
// caller's process, and it runs only once it is in the job. The new process
// id, or 0xFFFFFFFF.
KEST_EXPORT DWORD ffi_launchProcessInSession(const WCHAR* application,
                                             WCHAR* command_line,
                                             int32_t session_id,
                                             DWORD process_id, bool hidden,
                                             bool kill_with_parent);

using ProcessExitCallback = void (*)(bool timed_out, DWORD exit_code);

// Calls `callback` once on a pool thread when process `process_id` ends
// (false, its exit code) or `timeout_ms` passes first (true, 0). 0 when the
// watch is registered, else the Win32 error (87 for a process that does not
// exist).
KEST_EXPORT DWORD ffi_StartProcessWatcher(DWORD process_id, DWORD timeout_ms,
                                          ProcessExitCallback callback);

struct ProcessStats {
  uint32_t process_id;
  const WCHAR* name;
  uint64_t name_length;
  double cpu_percent;
  double working_set;
  double working_set_private;
};

// The counters of the calling process, valid on this thread until its next
// call; null when the query fails.
KEST_EXPORT const ProcessStats* ffi_GetCurrentProcessStats();

#endif  // KEST_SRC_WINDOWS_PROCESS_FFI_H_
