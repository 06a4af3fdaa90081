// The service's status record and its serialised reports.
#include "windows/service_status_reporter.h"

namespace windows_service {
namespace {

// Accepted in every state but start pending.
constexpr DWORD kControlsAccepted =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE;

}  // namespace

// Initialised once even when threads race to the first call, and deliberately left on the heap, so
// a late control can still report while the process exits.
ServiceStatusReporter& ServiceStatusReporter::Get() {
  static ServiceStatusReporter* const reporter = new ServiceStatusReporter();
  return *reporter;
}

// Comes before a run's first report, since ReportLocked sends with whatever handle is held.
void ServiceStatusReporter::SetHandle(SERVICE_STATUS_HANDLE handle) {
  absl::MutexLock lock(&mu_);
  handle_ = handle;
}

void ServiceStatusReporter::Report(DWORD state, DWORD exit_code,
                                   DWORD wait_hint) {
  absl::MutexLock lock(&mu_);
  ReportLocked(state, exit_code, wait_hint);
}

void ServiceStatusReporter::ReportUnlessStopped(DWORD state, DWORD exit_code,
                                                DWORD wait_hint) {
  absl::MutexLock lock(&mu_);
  // Tested under the lock that also covers the send; otherwise a "stopped" could slip in between
  // and be overwritten.
  if (status_.dwCurrentState == SERVICE_STOPPED) return;
  ReportLocked(state, exit_code, wait_hint);
}

void ServiceStatusReporter::ReportCurrentState(DWORD exit_code,
                                               DWORD wait_hint) {
  absl::MutexLock lock(&mu_);
  ReportLocked(status_.dwCurrentState, exit_code, wait_hint);
}

SERVICE_STATUS ServiceStatusReporter::last_status() const {
  absl::MutexLock lock(&mu_);
  return status_;
}

void ServiceStatusReporter::ReportLocked(DWORD state, DWORD exit_code,
                                         DWORD wait_hint) {
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status_.dwServiceSpecificExitCode = 0;
  status_.dwCurrentState = state;
  status_.dwWin32ExitCode = exit_code;
  status_.dwWaitHint = wait_hint;
  // Stop is refused during start pending because ServiceMain stores its stop event only just
  // before it reports running.
  status_.dwControlsAccepted =
      state == SERVICE_START_PENDING ? 0 : kControlsAccepted;
  // Start pending, running, stop pending, stop pending again and stopped give check points 1, 0,
  // 1, 2 and 0.
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
    status_.dwCheckPoint = 0;
    next_check_point_ = 1;
  } else {
    status_.dwCheckPoint = next_check_point_++;
  }
  // Sent with the mutex held, so reports go out in the order in which the record changed.
  SetServiceStatus(handle_, &status_);
}

}  // namespace windows_service
