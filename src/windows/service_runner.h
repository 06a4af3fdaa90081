// The Windows service runner: runs the service protocol for this process's
// one service (start, running, stop), hands logons and logoffs to the host
// through the bridge and reports its start-up failures as event codes.
#ifndef KEST_SRC_WINDOWS_SERVICE_RUNNER_H_
#define KEST_SRC_WINDOWS_SERVICE_RUNNER_H_

#include "base/export.h"
#include "platform/win32/types.h"

namespace windows_service {

// The name under which the dispatcher table and the handler are registered.
inline constexpr char kServiceName[] = "Kest Arcade Services";
inline constexpr DWORD kPendingWaitHintMs = 30000;

// The service entry that the dispatcher runs on a thread of its own; the
// arguments are ignored. Returns once the service has stopped.
void ServiceMain(DWORD argument_count, char** arguments);

// The extended control handler, called on the dispatcher's thread: stop,
// interrogate and session changes; any other control gives
// ERROR_CALL_NOT_IMPLEMENTED.
DWORD ServiceControlHandler(DWORD control, DWORD event_type, void* event_data,
                            void* context);

// Fills the status record for `state` and sends it, serialised with every
// other report.
void ReportServiceStatus(DWORD state, DWORD exit_code, DWORD wait_hint);

}  // namespace windows_service

// Runs the service dispatcher on the calling thread until the service has
// stopped (true). False when the dispatcher could not start, as in a process
// the service control manager did not start; the host then gets event 48
// with the Win32 error.
KEST_EXPORT bool ffi_RunAsService();

#endif  // KEST_SRC_WINDOWS_SERVICE_RUNNER_H_
