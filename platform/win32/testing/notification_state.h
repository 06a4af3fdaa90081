// Test-only: the shell notification state that SHQueryUserNotificationState
// reports. Also reachable through the flag registry as
// "test_user_notification_state", for tests of a loaded library.
#ifndef KEST_PLATFORM_WIN32_TESTING_NOTIFICATION_STATE_H_
#define KEST_PLATFORM_WIN32_TESTING_NOTIFICATION_STATE_H_

#include "platform/win32/shellapi.h"

namespace kest::win32::testing {

// Every later query reports `state` (QUNS_ACCEPTS_NOTIFICATIONS restores the
// default). A value outside 1 to 7 makes queries fail with E_FAIL.
void SetUserNotificationStateForTesting(int state);

}  // namespace kest::win32::testing

#endif  // KEST_PLATFORM_WIN32_TESTING_NOTIFICATION_STATE_H_
