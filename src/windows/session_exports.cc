// The value wrappers of the session queries: the value itself, or
// 0xFFFFFFFF with the Win32 error recorded.
#include "platform/win32/namedpipeapi.h"
#include "platform/win32/processthreadsapi.h"
#include "windows/last_error_slot.h"
#include "windows/win32_ffi.h"

namespace {

constexpr DWORD kNoSession = 0xFFFFFFFF;

template <typename Query>
DWORD SessionOrFailure(Query&& query) {
  DWORD session = 0;
  if (query(&session)) return session;
  win32_ffi::StoreThreadLastError();
  return kNoSession;
}

}  // namespace

DWORD ffi_ProcessIdToSessionId(DWORD process_id) {
  return SessionOrFailure(
      [&](DWORD* session) { return ProcessIdToSessionId(process_id, session); });
}

DWORD ffi_NamedPipeServerSessionId(HANDLE pipe) {
  return SessionOrFailure(
      [&](DWORD* session) { return GetNamedPipeServerSessionId(pipe, session); });
}

DWORD ffi_NamedPipeClientSessionId(HANDLE pipe) {
  return SessionOrFailure(
      [&](DWORD* session) { return GetNamedPipeClientSessionId(pipe, session); });
}
