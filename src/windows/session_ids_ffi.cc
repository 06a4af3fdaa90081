// ffi_GetActiveWindowsSessionIds and ffi_DeleteActiveWindowsSessionIds: the
// ids of the active sessions in an array the host hands back to us.
#include <algorithm>
#include <vector>

#include "platform/win32/wtsapi32.h"
#include "windows/processes_ffi.h"

void ffi_GetActiveWindowsSessionIds(DWORD** ids, uint64_t* count) {
  if (count == nullptr) return;
  // Initialised so that a failed enumeration leaves an empty list.
  WTS_SESSION_INFOA* sessions = nullptr;
  DWORD session_count = 0;
  WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions,
                        &session_count);
  std::vector<DWORD> active;
  for (DWORD i = 0; sessions != nullptr && i < session_count; ++i) {
    if (sessions[i].State == WTSActive) active.push_back(sessions[i].SessionId);
  }
  WTSFreeMemory(sessions);
  *count = active.size();
  if (active.empty() || ids == nullptr) return;
  *ids = new DWORD[active.size()];
  std::copy(active.begin(), active.end(), *ids);
}

void ffi_DeleteActiveWindowsSessionIds(DWORD* ids) { delete[] ids; }
