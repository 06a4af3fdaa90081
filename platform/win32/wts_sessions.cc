// Session enumeration, session information and session user tokens over the
// session table.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/process_identity.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/session_table.h"
#include "platform/win32/tokenapi.h"
#include "platform/win32/winerror.h"
#include "platform/win32/wtsapi32.h"

namespace kest::win32 {
namespace {

// Answers session queries from a snapshot of the session table that each call takes afresh.
// Session 0 is presented as the disconnected "Services" station and any other id as the active
// "Console". The entry points first let a failure be injected, then check arguments, then look up
// the session, and they write their out-parameters only on success. Enumeration and information
// results are malloc blocks that the caller releases with WTSFreeMemory, while a user token comes
// back as a handle.
const char* StationName(DWORD session) {
  return session == 0 ? "Services" : "Console";
}

WTS_CONNECTSTATE_CLASS StateOf(DWORD session) {
  return session == 0 ? WTSDisconnected : WTSActive;
}

// A session without a user gives an empty name. A user id with no password entry, or one whose
// lookup fails, is shown in decimal, such as "1000".
std::string UserName(const SessionRecord& record) {
  if (!record.user) return "";
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // A missing entry is reported as result 0 with `found` null, so both must be tested. The name
  // points into `buffer` and is copied into the returned string before the buffer goes.
  if (::getpwuid_r(*record.user, &entry, buffer.data(), buffer.size(),
                   &found) != 0 ||
      found == nullptr) {
    return std::to_string(*record.user);
  }
  return entry.pw_name;
}

std::string HostName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if it was cut short.
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

// `bytes` copied into a new block for WTSFreeMemory.
char* NewBlock(const void* bytes, size_t size) {
  // Must stay malloc, because WTSFreeMemory releases the block with free. Null is passed on, and
  // the caller sets the last error.
  char* block = static_cast<char*>(std::malloc(size));
  if (block != nullptr) std::memcpy(block, bytes, size);
  return block;
}

// The record of `session_id`, or nullopt with ERROR_CTX_WINSTATION_NOT_FOUND.
std::optional<SessionRecord> FindSession(DWORD session_id) {
  const std::map<DWORD, SessionRecord> sessions = CurrentSessions();
  const auto session = sessions.find(session_id);
  if (session == sessions.end()) {
    SetLastError(ERROR_CTX_WINSTATION_NOT_FOUND);
    return std::nullopt;
  }
  // Returned by value, since the map it sits in ends with this call.
  return session->second;
}

}  // namespace
}  // namespace kest::win32

BOOL WTSEnumerateSessionsA(HANDLE server, DWORD reserved, DWORD version,
                           PWTS_SESSION_INFOA* session_info, DWORD* count) {
  using namespace kest::win32;
  if (InjectedFailure("WTSEnumerateSessionsA")) return FALSE;
  if (server != WTS_CURRENT_SERVER_HANDLE || reserved != 0 || version != 1 ||
      session_info == nullptr || count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both loops below must walk this one snapshot; a second call could return more sessions than
  // the block was sized for.
  const std::map<DWORD, SessionRecord> sessions = CurrentSessions();
  // One block: the entries, then their station names.
  size_t names = 0;
  // Counts each terminating zero: sessions 0 and 1 need 9 + 8 = 17 bytes after their two entries.
  // The entries come first because the start of a malloc block is aligned for them, while
  // characters need no alignment.
  for (const auto& [id, record] : sessions) names += std::strlen(StationName(id)) + 1;
  const size_t entries = sessions.size() * sizeof(WTS_SESSION_INFOA);
  char* block = static_cast<char*>(std::malloc(entries + names));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto* info = reinterpret_cast<WTS_SESSION_INFOA*>(block);
  char* name = block + entries;
  for (const auto& [id, record] : sessions) {
    const size_t length = std::strlen(StationName(id)) + 1;
    std::memcpy(name, StationName(id), length);
    *info++ = WTS_SESSION_INFOA{id, name, StateOf(id)};
    name += length;
  }
  *session_info = reinterpret_cast<WTS_SESSION_INFOA*>(block);
  *count = static_cast<DWORD>(sessions.size());
  return TRUE;
}

BOOL WTSQuerySessionInformationA(HANDLE server, DWORD session_id,
                                 WTS_INFO_CLASS info_class, LPSTR* buffer,
                                 DWORD* bytes_returned) {
  using namespace kest::win32;
  if (InjectedFailure("WTSQuerySessionInformationA")) return FALSE;
  if (server != WTS_CURRENT_SERVER_HANDLE || buffer == nullptr ||
      bytes_returned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Replaces the placeholder with the real id, so the lookup and a WTSSessionId answer both use
  // the actual session.
  if (session_id == WTS_CURRENT_SESSION &&
      !ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &session_id)) {
    return FALSE;
  }
  // Done before the class is examined, so an unknown session fails even for classes that need
  // nothing from its record.
  const std::optional<SessionRecord> session = FindSession(session_id);
  if (!session) return FALSE;
  std::string text;
  DWORD number = 0;
  bool is_number = false;
  switch (info_class) {
    case WTSSessionId:
      number = session_id;
      is_number = true;
      break;
    case WTSConnectState:
      number = static_cast<DWORD>(StateOf(session_id));
      is_number = true;
      break;
    case WTSUserName:
      text = UserName(*session);
      break;
    case WTSWinStationName:
      text = StationName(session_id);
      break;
    case WTSDomainName:
      text = HostName();
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // The size includes the terminating zero: "Console" reports 8 bytes, and an empty user name
  // still gives a block of 1 byte.
  const size_t size = is_number ? sizeof(number) : text.size() + 1;
  char* block = is_number ? NewBlock(&number, size) : NewBlock(text.c_str(), size);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *buffer = block;
  *bytes_returned = static_cast<DWORD>(size);
  return TRUE;
}

void WTSFreeMemory(PVOID memory) { std::free(memory); }

BOOL WTSQueryUserToken(ULONG session_id, PHANDLE token) {
  using namespace kest::win32;
  if (InjectedFailure("WTSQueryUserToken")) return FALSE;
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Checked before the lookup, so a caller that is not root gets this error whether or not the
  // session exists.
  if (::geteuid() != 0) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  const std::optional<SessionRecord> session = FindSession(session_id);
  if (!session) return FALSE;
  // Tests whether a user is recorded, not its value, so a session of user id 0 still gets a token.
  if (!session->user) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  *token = Insert(TokenOfProcess(session->first_process, *session->user));
  return TRUE;
}
