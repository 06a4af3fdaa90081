// The exit code of a process handle's process, for the processes of which
// Linux tells it: this process's own children, read without reaping them.
#ifndef KEST_PLATFORM_WIN32_PROCESS_EXIT_CODE_H_
#define KEST_PLATFORM_WIN32_PROCESS_EXIT_CODE_H_

#include "platform/win32/types.h"

#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif

namespace kest::win32 {

// STILL_ACTIVE while it runs; its exit status when it exited, 128 + the
// signal when a signal ended it. ERROR_INVALID_HANDLE for a handle that is
// not a process, ERROR_ACCESS_DENIED for a process that is not our child
// (or was already reaped).
BOOL ChildExitCode(HANDLE process, DWORD* exit_code);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PROCESS_EXIT_CODE_H_
