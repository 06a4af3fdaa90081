// The service control manager's calls (not yet built: every call fails with
// ERROR_CALL_NOT_IMPLEMENTED).
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winsvc.h"

namespace {

template <typename T>
T NotBuilt(T result) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return result;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR, LPCWSTR, DWORD) { return NotBuilt<SC_HANDLE>(nullptr); }
SC_HANDLE CreateServiceW(SC_HANDLE, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD,
                         DWORD, LPCWSTR, LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR,
                         LPCWSTR) {
  return NotBuilt<SC_HANDLE>(nullptr);
}
SC_HANDLE OpenServiceW(SC_HANDLE, LPCWSTR, DWORD) { return NotBuilt<SC_HANDLE>(nullptr); }
BOOL StartServiceW(SC_HANDLE, DWORD, LPCWSTR*) { return NotBuilt(FALSE); }
BOOL ControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) { return NotBuilt(FALSE); }
BOOL QueryServiceStatusEx(SC_HANDLE, SC_STATUS_TYPE, LPBYTE, DWORD, LPDWORD) {
  return NotBuilt(FALSE);
}
BOOL DeleteService(SC_HANDLE) { return NotBuilt(FALSE); }
BOOL CloseServiceHandle(SC_HANDLE) { return NotBuilt(FALSE); }
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA*) {
  SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  return FALSE;
}
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR, LPHANDLER_FUNCTION_EX, LPVOID) {
  SetLastError(ERROR_SERVICE_NOT_IN_EXE);
  return nullptr;
}
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
BOOL kest_DeliverSessionChange(SC_HANDLE, DWORD, DWORD) { return NotBuilt(FALSE); }
