// The shell notification state: this machine has no shell to ask, so it is
// a process-wide value that only tests change (through a flag, which a test
// of the loaded library reaches through the shared flag registry).
#include <cstdint>

#include "absl/flags/flag.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/shellapi.h"
#include "platform/win32/testing/notification_state.h"
#include "platform/win32/winerror.h"

ABSL_FLAG(int32_t, test_user_notification_state, QUNS_ACCEPTS_NOTIFICATIONS,
          "Test only: the shell notification state reported (1 to 7; other "
          "values make the query fail).");

namespace kest::win32::testing {

void SetUserNotificationStateForTesting(int state) {
  absl::SetFlag(&FLAGS_test_user_notification_state, state);
}

}  // namespace kest::win32::testing

HRESULT SHQueryUserNotificationState(QUERY_USER_NOTIFICATION_STATE* state) {
  if (kest::win32::InjectedFailure("SHQueryUserNotificationState")) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  if (state == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return E_INVALIDARG;
  }
  const int32_t value = absl::GetFlag(FLAGS_test_user_notification_state);
  if (value < QUNS_NOT_PRESENT || value > QUNS_APP) {
    SetLastError(ERROR_INVALID_DATA);
    return E_FAIL;
  }
  *state = static_cast<QUERY_USER_NOTIFICATION_STATE>(value);
  return S_OK;
}
