// The runtime exception module's three callbacks, which error reporting
// calls in its own process: the first has the crashed process's handler
// take the dump; the other two decline.
#include "base/export.h"
#include "platform/crashdump/wer_exception_event.h"
#include "platform/win32/hresult.h"
#include "platform/win32/types.h"
#include "platform/win32/werapi.h"

// Claims the crash when the dump was taken, and then answers E_FAIL so that
// error reporting does not go on to report it itself. The event name, its
// size and the signature count stay untouched.
KEST_EXPORT HRESULT OutOfProcessExceptionEventCallback(
    PVOID context, const PWER_RUNTIME_EXCEPTION_INFORMATION exception_information,
    BOOL* ownership_claimed, PWSTR /*event_name*/, PDWORD /*event_name_size*/,
    PDWORD /*signature_count*/) {
  // No codes: every exception code is handled.
  const bool dumped =
      crashpad::wer::ExceptionEvent(nullptr, 0, context, exception_information);
  if (ownership_claimed != nullptr) *ownership_claimed = dumped ? TRUE : FALSE;
  return dumped ? E_FAIL : S_OK;
}

KEST_EXPORT HRESULT OutOfProcessExceptionEventSignatureCallback(
    PVOID, const PWER_RUNTIME_EXCEPTION_INFORMATION, DWORD, PWSTR, PDWORD, PWSTR,
    PDWORD) {
  return E_FAIL;
}

KEST_EXPORT HRESULT OutOfProcessExceptionEventDebuggerLaunchCallback(
    PVOID, const PWER_RUNTIME_EXCEPTION_INFORMATION, PBOOL, PWSTR, PDWORD, PBOOL) {
  return E_FAIL;
}
