// ffi_SHGetKnownFolderPathForAppDataLocalAndSessionId: the local
// application-data folder of the user logged on to a session.
#include "base/log/log.h"
#include "platform/win32/combaseapi.h"
#include "platform/win32/hresult.h"
#include "platform/win32/shlobj.h"
#include "platform/win32/wtsapi32.h"
#include "windows/last_error_slot.h"
#include "windows/processes_ffi.h"
#include "windows/scoped_handle.h"

// Looks up the session user's token and asks the shell for that user's folder instead of the
// caller's. WTSQueryUserToken works only for a caller running as LocalSystem and fails when nobody
// is logged on to the session.
WCHAR* ffi_SHGetKnownFolderPathForAppDataLocalAndSessionId(DWORD session_id) {
  using namespace win32_ffi;
  ScopedHandle token;
  if (!WTSQueryUserToken(session_id, token.receive())) {
    StoreThreadLastError();
    LOG(ERROR) << "Error getting user token for known folder path: "
               << LoadLastError();
    return nullptr;
  }
  PWSTR path = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, token.get(), &path);
  StoreThreadLastError();
  if (FAILED(result)) {
    LOG(ERROR) << "Error getting known folder path: " << LoadLastError();
    // The path has to be released after a failure too; freeing null does nothing.
    CoTaskMemFree(path);
    return nullptr;
  }
  // The caller now owns the path and releases it with CoTaskMemFree.
  return path;
}
