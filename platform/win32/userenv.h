// Environment blocks of a token's user (CreateEnvironmentBlock).
#ifndef KEST_PLATFORM_WIN32_USERENV_H_
#define KEST_PLATFORM_WIN32_USERENV_H_

#include "platform/win32/types.h"

// A UTF-16 environment block ("NAME=value" entries, each NUL-terminated,
// then one more NUL) for the user of `token`, in `*environment`: HOME, USER,
// LOGNAME and SHELL from the account database, a PATH (root's includes the
// sbin folders), XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME under the home and XDG_RUNTIME_DIR=/run/user/<uid>. With
// `inherit` the calling process's variables come first and the user's
// replace those of the same name. A null token gives the system variables
// only (PATH, and the caller's with `inherit`). A user the account database
// does not list is ERROR_NO_SUCH_USER; a null `environment`
// ERROR_INVALID_PARAMETER. Free the block with DestroyEnvironmentBlock.
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);

BOOL DestroyEnvironmentBlock(LPVOID environment);

#ifndef ERROR_NO_SUCH_USER
#define ERROR_NO_SUCH_USER 1317L
#endif

#endif  // KEST_PLATFORM_WIN32_USERENV_H_
