// The shell's notification state: whether the user is presenting, busy or
// running a full-screen application, so that a program can stay quiet.
#ifndef KEST_PLATFORM_WIN32_SHELLAPI_H_
#define KEST_PLATFORM_WIN32_SHELLAPI_H_

#include "platform/win32/hresult.h"
#include "platform/win32/types.h"

enum QUERY_USER_NOTIFICATION_STATE {
  QUNS_NOT_PRESENT = 1,
  QUNS_BUSY = 2,
  QUNS_RUNNING_D3D_FULL_SCREEN = 3,
  QUNS_PRESENTATION_MODE = 4,
  QUNS_ACCEPTS_NOTIFICATIONS = 5,
  QUNS_QUIET_TIME = 6,
  QUNS_APP = 7,
};

// The current state in `*state`: QUNS_ACCEPTS_NOTIFICATIONS unless a test
// set another (testing/notification_state.h). E_INVALIDARG for a null
// `state`.
HRESULT SHQueryUserNotificationState(QUERY_USER_NOTIFICATION_STATE* state);

#endif  // KEST_PLATFORM_WIN32_SHELLAPI_H_
