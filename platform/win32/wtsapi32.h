// Sessions: enumeration, session information and the token of the user
// logged on to a session.
//
// A process's session is the numeric XDG_SESSION_ID of its initial
// environment, else 0 (ProcessIdToSessionId). The sessions are 0, the
// services session (state WTSDisconnected, station "Services", no user
// logged on), and every other id that a process visible to the caller is in
// (state WTSActive, station "Console"). The user logged on to such a session
// is the user of its earliest-started process. A caller that is not root
// sees only the sessions of its own processes, as it can read no other
// process's environment.
#ifndef KEST_PLATFORM_WIN32_WTSAPI32_H_
#define KEST_PLATFORM_WIN32_WTSAPI32_H_

#include "platform/win32/types.h"

#define WTS_CURRENT_SERVER_HANDLE (static_cast<HANDLE>(nullptr))
// The caller's own session, for WTSQuerySessionInformationA.
#define WTS_CURRENT_SESSION (static_cast<DWORD>(-1))

enum WTS_CONNECTSTATE_CLASS {
  WTSActive,
  WTSConnected,
  WTSConnectQuery,
  WTSShadow,
  WTSDisconnected,
  WTSIdle,
  WTSListen,
  WTSReset,
  WTSDown,
  WTSInit,
};

enum WTS_INFO_CLASS {
  WTSSessionId = 4,
  WTSUserName = 5,
  WTSWinStationName = 6,
  WTSDomainName = 7,
  WTSConnectState = 8,
};

struct WTS_SESSION_INFOA {
  DWORD SessionId;
  LPSTR pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
};
using PWTS_SESSION_INFOA = WTS_SESSION_INFOA*;

#ifndef ERROR_CTX_WINSTATION_NOT_FOUND
#define ERROR_CTX_WINSTATION_NOT_FOUND 7022L
#endif

// The sessions, ascending by id, in `*session_info` (free with
// WTSFreeMemory) and their number in `*count`. Only the local server
// (WTS_CURRENT_SERVER_HANDLE), `reserved` 0 and `version` 1 are accepted,
// else ERROR_INVALID_PARAMETER, as are null outputs.
BOOL WTSEnumerateSessionsA(HANDLE server, DWORD reserved, DWORD version,
                           PWTS_SESSION_INFOA* session_info, DWORD* count);

// One fact about session `session_id` in `*buffer` (free with
// WTSFreeMemory), its size in bytes in `*bytes_returned`: the id or the
// state as a DWORD, or the user name (empty for session 0), the station
// name or the domain (the host name) as NUL-terminated text. An unknown
// session is ERROR_CTX_WINSTATION_NOT_FOUND; another class, a server other
// than the local one or a null output ERROR_INVALID_PARAMETER.
// WTS_CURRENT_SESSION is the caller's session (ProcessIdToSessionId of this
// process), and WTSSessionId then gives its number.
BOOL WTSQuerySessionInformationA(HANDLE server, DWORD session_id,
                                 WTS_INFO_CLASS info_class, LPSTR* buffer,
                                 DWORD* bytes_returned);

void WTSFreeMemory(PVOID memory);  // null is allowed

// A primary token of the user logged on to `session_id` in `*token`. Only
// root may ask (else ERROR_PRIVILEGE_NOT_HELD); session 0 has no user
// (ERROR_NO_TOKEN); an unknown session is ERROR_CTX_WINSTATION_NOT_FOUND and
// a null `token` ERROR_INVALID_PARAMETER.
BOOL WTSQueryUserToken(ULONG session_id, PHANDLE token);

#endif  // KEST_PLATFORM_WIN32_WTSAPI32_H_
