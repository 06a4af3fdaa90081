// Sessions from a walk of /proc: each process's session and user, and the
// earliest-started process of each session as its owner.
#include "platform/win32/session_table.h"

#include <limits>

#include "platform/win32/process_identity.h"
#include "platform/win32/processthreadsapi.h"

namespace kest::win32 {

std::map<DWORD, SessionRecord> CurrentSessions() {
  std::map<DWORD, SessionRecord> sessions = {{0, SessionRecord{}}};
  std::map<DWORD, unsigned long long> first_start;
  for (DWORD id : RunningProcessIds()) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(id, &session) || session == 0) continue;
    const pid_t pid = static_cast<pid_t>(id);
    const std::optional<uid_t> uid = EffectiveUidOf(pid);
    const unsigned long long start = StartTimeOf(pid);
    if (!uid) continue;  // ended meanwhile
    auto [earliest, added] =
        first_start.try_emplace(session, std::numeric_limits<unsigned long long>::max());
    if (start < earliest->second || added) {
      earliest->second = start;
      sessions[session] = SessionRecord{uid, pid};
    }
  }
  return sessions;
}

}  // namespace kest::win32
