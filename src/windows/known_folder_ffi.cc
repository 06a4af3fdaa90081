// ffi_SHGetKnownFolderPathForAppDataLocalAndPid: process, its token, then
// the token user's local application-data folder.
#include "base/log/log.h"
#include "platform/win32/combaseapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/process_token.h"
#include "platform/win32/shlobj.h"
#include "windows/last_error_slot.h"
#include "windows/security_ffi.h"

// Opens the process, then its token, and asks the shell for the local application-data folder of
// the token's user, so the answer belongs to that user and not to the caller. Handles opened so
// far are closed on each way out, and a returned string passes to the caller, who frees it with
// CoTaskMemFree.
WCHAR* ffi_SHGetKnownFolderPathForAppDataLocalAndPid(DWORD process_id) {
  using namespace win32_ffi;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id);
  if (process == nullptr) {
    StoreThreadLastError();
    LOG(ERROR) << "Error opening process for known folder path: "
               << LoadLastError();
    return nullptr;
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    StoreThreadLastError();
    LOG(ERROR) << "Error opening process token: " << LoadLastError();
    CloseHandle(process);
    return nullptr;
  }
  PWSTR path = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, token, &path);
  StoreThreadLastError();
  if (FAILED(result)) {
    LOG(ERROR) << "Error getting known folder path: " << LoadLastError();
    // The shell leaves this buffer to its caller even when the call fails, and CoTaskMemFree
    // accepts null. Clearing `path` lets the shared return below report the failure.
    CoTaskMemFree(path);
    path = nullptr;
  }
  CloseHandle(token);
  CloseHandle(process);
  return path;
}
