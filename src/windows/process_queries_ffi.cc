// ffi_PathForProcessId, ffi_IsProcessRunning and ffi_CurrentWindowsSessionId:
// one fact about one process each.
#include <algorithm>
#include <cstdlib>

#include "base/log/log.h"
#include "platform/win32/process_token.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/psapi.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/winnt.h"
#include "windows/last_error_slot.h"
#include "windows/processes_ffi.h"
#include "windows/scoped_handle.h"

namespace {

// Answers three questions for the host: where a process's image lies, whether a process still
// runs, and which session the caller is in. The first two open the process with the access they
// need and let ScopedHandle close it on each return. When a Win32 call fails, its error goes into
// the shared slot.
constexpr DWORD kPathCapacity = 260;
constexpr DWORD kNoSession = 0xFFFFFFFF;

}  // namespace

WCHAR* ffi_PathForProcessId(DWORD process_id) {
  using namespace win32_ffi;
  ScopedHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id));
  if (!process) {
    StoreThreadLastError();
    LOG(ERROR) << "Error opening process for process path: " << LoadLastError();
    return nullptr;
  }
  WCHAR path[kPathCapacity];
  DWORD length = kPathCapacity;
  // `length` goes in as the capacity and comes back as the character count without the terminator.
  // For a path of 8 characters it returns 8, so the copy takes 9 units, 18 bytes, terminator
  // included.
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &length)) {
    StoreThreadLastError();
    LOG(ERROR) << "Error getting process name: " << LoadLastError();
    return nullptr;
  }
  auto* copy = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::copy_n(path, length + 1, copy);
  return copy;
}

BOOL ffi_IsProcessRunning(DWORD process_id) {
  using namespace win32_ffi;
  ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, process_id));
  // A failed open counts as not running; the slot holds the cause.
  if (!process) {
    StoreThreadLastError();
    return FALSE;
  }
  // A process handle is signalled once the process ends, so a zero wait that times out means it
  // still runs. Unlike a test of the exit code, this is not misled by a process that exits with
  // 259, the value of STILL_ACTIVE.
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

DWORD ffi_CurrentWindowsSessionId() {
  using namespace win32_ffi;
  const DWORD process_id = GetCurrentProcessId();
  if (process_id == 0) {
    StoreThreadLastError();
    LOG(ERROR) << "GetCurrentProcessId failed: " << LoadLastError();
    return kNoSession;
  }
  DWORD session = 0;
  if (!ProcessIdToSessionId(process_id, &session)) {
    StoreThreadLastError();
    LOG(ERROR) << "ProcessIdToSessionId failed: " << LoadLastError();
    return kNoSession;
  }
  return session;
}
