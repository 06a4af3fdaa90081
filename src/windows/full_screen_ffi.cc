// ffi_IsFullScreenExclusiveAppRunning over the shell's notification state.
#include "base/log/log.h"
#include "platform/win32/shellapi.h"
#include "windows/last_error_slot.h"
#include "windows/security_ffi.h"

// Returns true only for the Direct3D full-screen state; other states, busy ones included, give
// false. A failed query gives false too. The thread's error is stored before logging, which could
// overwrite it.
bool ffi_IsFullScreenExclusiveAppRunning() {
  using namespace win32_ffi;
  QUERY_USER_NOTIFICATION_STATE state = QUNS_NOT_PRESENT;
  const HRESULT result = SHQueryUserNotificationState(&state);
  StoreThreadLastError();
  if (FAILED(result)) {
    LOG(ERROR) << "Error querying user notification state: " << LoadLastError();
    return false;
  }
  LOG(INFO) << "User notification state: " << static_cast<int>(state);
  return state == QUNS_RUNNING_D3D_FULL_SCREEN;
}
