// ffi_SidFromProcessId and ffi_SidFromWindowsSessionId: the SID text of a
// token's user, the token coming from a process or from a session.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/log/log.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/process_token.h"
#include "platform/win32/sddl.h"
#include "platform/win32/tokenapi.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"
#include "platform/win32/wtsapi32.h"
#include "windows/last_error_slot.h"
#include "windows/processes_ffi.h"
#include "windows/scoped_handle.h"

namespace {

using win32_ffi::LoadLastError;
using win32_ffi::StoreThreadLastError;

// A malloc'ed copy of the SID text of `token`'s user, or null.
char* UserSidText(HANDLE token) {
  DWORD size = 0;
  // The call without a buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and leave the
  // required byte count in `size`; only another error ends the lookup.
  if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    StoreThreadLastError();
    LOG(ERROR) << "Error getting token information length: "
               << LoadLastError();
    return nullptr;
  }
  // The SID lies in the same block behind the TOKEN_USER that points to it, so sizeof(TOKEN_USER)
  // would be too small, and the block must outlive the conversion below.
  std::unique_ptr<BYTE[]> user(new BYTE[size]());
  if (!GetTokenInformation(token, TokenUser, user.get(), size, &size)) {
    StoreThreadLastError();
    LOG(ERROR) << "Error getting token information: " << LoadLastError();
    return nullptr;
  }
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(
          reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &text)) {
    StoreThreadLastError();
    LOG(ERROR) << "Error converting SID to string: " << LoadLastError();
    return nullptr;
  }
  const size_t length = std::strlen(text);
  // The system's text comes from LocalAlloc; the copy, terminator included, can be released with
  // free. If malloc fails, the result is null with neither the slot nor the log written, and the
  // system's text is still freed.
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  LocalFree(text);
  return copy;
}

}  // namespace

// Goes from process to token to SID text. OpenProcessToken needs the query right requested here on
// the process handle, and UserSidText needs TOKEN_QUERY on the token.
char* ffi_SidFromProcessId(DWORD process_id) {
  using win32_ffi::ScopedHandle;
  ScopedHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id));
  if (!process) {
    // Stored before logging, which could itself change the thread's error.
    StoreThreadLastError();
    LOG(ERROR) << "Error opening process for SID: " << LoadLastError();
    return nullptr;
  }
  ScopedHandle token;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.receive())) {
    StoreThreadLastError();
    LOG(ERROR) << "Error opening process token: " << LoadLastError();
    return nullptr;
  }
  return UserSidText(token.get());
}

// Needs no process, but WTSQueryUserToken demands a caller running as LocalSystem and a user
// logged on to the session.
char* ffi_SidFromWindowsSessionId(DWORD session_id) {
  win32_ffi::ScopedHandle token;
  if (!WTSQueryUserToken(session_id, token.receive())) {
    StoreThreadLastError();
    LOG(ERROR) << "Error getting user token: " << LoadLastError();
    return nullptr;
  }
  return UserSidText(token.get());
}
