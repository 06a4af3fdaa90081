// The service control manager's pass-throughs for the host: each calls one
// Win32 service function with the host's arguments, records the thread's
// Win32 error in the module-wide slot whatever the result, and returns the
// function's own result.
#ifndef KEST_SRC_WINDOWS_SERVICE_CONTROL_FFI_H_
#define KEST_SRC_WINDOWS_SERVICE_CONTROL_FFI_H_

#include "base/export.h"
#include "platform/win32/types.h"
#include "platform/win32/winsvc.h"

KEST_EXPORT SC_HANDLE ffi_CreateServiceW(
    SC_HANDLE manager, const WCHAR* service_name, const WCHAR* display_name,
    DWORD desired_access, DWORD service_type, DWORD start_type,
    DWORD error_control, const WCHAR* binary_path_name,
    const WCHAR* load_order_group, DWORD* tag_id, const WCHAR* dependencies,
    const WCHAR* service_start_name, const WCHAR* password);
KEST_EXPORT BOOL ffi_StartServiceW(SC_HANDLE service, DWORD argument_count,
                                   const WCHAR** arguments);
KEST_EXPORT BOOL ffi_DeleteService(SC_HANDLE service);
KEST_EXPORT BOOL ffi_ControlService(SC_HANDLE service, DWORD control,
                                    SERVICE_STATUS* status);
KEST_EXPORT BOOL ffi_QueryServiceStatusEx(SC_HANDLE service,
                                          SC_STATUS_TYPE info_level,
                                          BYTE* buffer, DWORD buffer_size,
                                          DWORD* bytes_needed);

#endif  // KEST_SRC_WINDOWS_SERVICE_CONTROL_FFI_H_
