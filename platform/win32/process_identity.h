// What the process and token stand-ins read about a Linux process: its
// user, a pidfd, when it started, and the token of its user and groups.
#ifndef KEST_PLATFORM_WIN32_PROCESS_IDENTITY_H_
#define KEST_PLATFORM_WIN32_PROCESS_IDENTITY_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/win32/process_objects.h"
#include "platform/win32/types.h"

namespace kest::win32 {

// The effective uid of process `pid`, or nullopt when it does not exist.
std::optional<uid_t> EffectiveUidOf(pid_t pid);  // process_token.cc

// The ids of the processes in /proc, ascending (process_enumeration.cc).
std::vector<DWORD> RunningProcessIds();

// A pidfd of process `pid` (a thread id that is not a process gives none),
// or -1.
int OpenPidfd(pid_t pid);

// When process `pid` started, in clock ticks since boot (0 when it is gone).
unsigned long long StartTimeOf(pid_t pid);

// A token of user `uid` with the groups process `pid` has now ("Gid:" and
// "Groups:" of /proc/<pid>/status), or the account database's groups of
// `uid` when they cannot be read.
std::shared_ptr<TokenObject> TokenOfProcess(pid_t pid, uid_t uid);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PROCESS_IDENTITY_H_
