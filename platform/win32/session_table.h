// The sessions of this system as wtsapi32.h describes them, gathered from
// the processes the caller can see.
#ifndef KEST_PLATFORM_WIN32_SESSION_TABLE_H_
#define KEST_PLATFORM_WIN32_SESSION_TABLE_H_

#include <sys/types.h>

#include <map>
#include <optional>

#include "platform/win32/types.h"

namespace kest::win32 {

struct SessionRecord {
  std::optional<uid_t> user;  // none for session 0
  pid_t first_process = 0;    // the earliest-started process, 0 for none
};

// Session id -> record, always with session 0.
std::map<DWORD, SessionRecord> CurrentSessions();

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SESSION_TABLE_H_
