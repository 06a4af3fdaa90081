// Interim helpers for launching into another user's session, until the
// session and environment-block calls exist: the token of a session's
// owner and that user's environment block.
#ifndef KEST_PLATFORM_WIN32_SESSION_USER_H_
#define KEST_PLATFORM_WIN32_SESSION_USER_H_

#include "platform/win32/types.h"

namespace kest::win32 {

// A token (CloseHandle it) of the user who owns session `session_id`: the
// user of the oldest process whose initial environment has that
// XDG_SESSION_ID. Needs root (ERROR_PRIVILEGE_NOT_HELD, 1314); a session
// without processes gives ERROR_NO_TOKEN (1008).
HANDLE SessionOwnerToken(DWORD session_id);

// A UTF-16 environment block (free it with delete[]) for the token's user
// from the account database: HOME, LOGNAME, PATH, SHELL, USER, and
// XDG_RUNTIME_DIR when that folder exists. Null with ERROR_INVALID_HANDLE
// for a handle that is not a token, ERROR_NO_SUCH_USER (1317) for a uid
// without an account.
WCHAR* UserEnvironmentBlock(HANDLE token);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SESSION_USER_H_
