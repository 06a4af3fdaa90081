// The five service pass-throughs.
#include "windows/service_control_ffi.h"

#include "windows/last_error_slot.h"

namespace {

// Records the thread's Win32 error and hands the call's result back.
template <typename Result>
Result Recorded(Result result) {
  // The argument is evaluated before this body runs, so the Win32 call has finished and its error
  // is still the thread's latest. Another Win32 call placed ahead of this line could overwrite it.
  win32_ffi::StoreThreadLastError();
  return result;
}

}  // namespace

// The host owns a returned handle and closes it with CloseServiceHandle; null means failure, with
// the reason in the slot.
SC_HANDLE ffi_CreateServiceW(SC_HANDLE manager, const WCHAR* service_name,
                             const WCHAR* display_name, DWORD desired_access,
                             DWORD service_type, DWORD start_type,
                             DWORD error_control,
                             const WCHAR* binary_path_name,
                             const WCHAR* load_order_group, DWORD* tag_id,
                             const WCHAR* dependencies,
                             const WCHAR* service_start_name,
                             const WCHAR* password) {
  return Recorded(CreateServiceW(manager, service_name, display_name,
                                 desired_access, service_type, start_type,
                                 error_control, binary_path_name,
                                 load_order_group, tag_id, dependencies,
                                 service_start_name, password));
}

// TRUE means that the start was accepted, not that the service is running yet; the host follows
// its progress through ffi_QueryServiceStatusEx.
BOOL ffi_StartServiceW(SC_HANDLE service, DWORD argument_count,
                       const WCHAR** arguments) {
  return Recorded(StartServiceW(service, argument_count, arguments));
}

// Only marks the service for deletion: it disappears once it has stopped and its open handles are
// closed.
BOOL ffi_DeleteService(SC_HANDLE service) {
  return Recorded(DeleteService(service));
}

BOOL ffi_ControlService(SC_HANDLE service, DWORD control,
                        SERVICE_STATUS* status) {
  return Recorded(ControlService(service, control, status));
}

// With too small a buffer this gives FALSE, ERROR_INSUFFICIENT_BUFFER in the slot and the required
// size in `bytes_needed`.
BOOL ffi_QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE info_level,
                              BYTE* buffer, DWORD buffer_size,
                              DWORD* bytes_needed) {
  return Recorded(QueryServiceStatusEx(service, info_level, buffer,
                                       buffer_size, bytes_needed));
}
