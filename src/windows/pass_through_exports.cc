// The plain pass-throughs and the slot's reader.
#include "platform/win32/fileapi.h"
#include "platform/win32/ioapiset.h"
#include "platform/win32/namedpipeapi.h"
#include "platform/win32/synchapi.h"
#include "windows/isolate_exit.h"
#include "windows/last_error_slot.h"
#include "windows/win32_ffi.h"

namespace {

// Makes the call and stores the thread's last error, whatever the result.
template <typename Call>
auto PassThrough(Call&& call) {
  auto result = call();
  // The error is read straight after the call, before other work on this thread can replace it;
  // the result waits in a local.
  win32_ffi::StoreThreadLastError();
  return result;
}

}  // namespace

// Reads the shared slot and not the calling thread's Win32 error, so the host may ask from another
// thread than the one that made the call.
DWORD ff_GetLastError() { return win32_ffi::LoadLastError(); }

BOOL ff_GetNamedPipeClientProcessId(HANDLE pipe, ULONG* process_id) {
  return PassThrough([&] { return GetNamedPipeClientProcessId(pipe, process_id); });
}

BOOL ff_GetNamedPipeServerProcessId(HANDLE pipe, ULONG* process_id) {
  return PassThrough([&] { return GetNamedPipeServerProcessId(pipe, process_id); });
}

HANDLE ffi_CreateFileW(const WCHAR* file_name, DWORD desired_access,
                       DWORD share_mode, SECURITY_ATTRIBUTES* attributes,
                       DWORD creation_disposition, DWORD flags_and_attributes,
                       HANDLE template_file) {
  // The error matters on success too: with CREATE_ALWAYS or OPEN_ALWAYS, ERROR_ALREADY_EXISTS
  // beside a valid handle says the file was there before.
  return PassThrough([&] {
    return CreateFileW(file_name, desired_access, share_mode, attributes,
                       creation_disposition, flags_and_attributes,
                       template_file);
  });
}

HANDLE ffi_createEventW(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset,
                        BOOL initial_state, const WCHAR* name) {
  // A name already in use yields a handle to the existing event, and only ERROR_ALREADY_EXISTS in
  // the slot tells the host so.
  return PassThrough(
      [&] { return CreateEventW(attributes, manual_reset, initial_state, name); });
}

BOOL ffi_CancelIoEx(HANDLE file, OVERLAPPED* overlapped) {
  // A null `overlapped` cancels the process's pending requests on `file`, not just one.
  return PassThrough([&] { return CancelIoEx(file, overlapped); });
}

BOOL ffi_WaitForOverlappedCompletion(HANDLE file, OVERLAPPED* overlapped) {
  // GetOverlappedResult must have a place for the byte count; the host gets only success or
  // failure.
  DWORD transferred = 0;
  return PassThrough(
      [&] { return GetOverlappedResult(file, overlapped, &transferred, TRUE); });
}

DWORD ff_WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return win32_ffi::CallOutsideIsolate(
      [&] { return WaitForSingleObject(object, milliseconds); });
}

BOOL ffi_ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped) {
  // On an overlapped pipe FALSE is not failure in itself: ERROR_IO_PENDING means the connect is
  // under way, ERROR_PIPE_CONNECTED that a client was already there.
  return win32_ffi::CallOutsideIsolate(
      [&] { return ConnectNamedPipe(pipe, overlapped); });
}
