// The status that this process's one service reports to the service control
// manager: the record, the check-point counter and the status handle, with
// every update and its SetServiceStatus serialised by one mutex.
#ifndef KEST_SRC_WINDOWS_SERVICE_STATUS_REPORTER_H_
#define KEST_SRC_WINDOWS_SERVICE_STATUS_REPORTER_H_

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/types.h"
#include "platform/win32/winsvc.h"

namespace windows_service {

class ServiceStatusReporter {
 public:
  // The process's one reporter, never destroyed: the status handle and the
  // counter carry over from one run of the dispatcher to the next.
  static ServiceStatusReporter& Get();

  ServiceStatusReporter() = default;

  ServiceStatusReporter(const ServiceStatusReporter&) = delete;
  ServiceStatusReporter& operator=(const ServiceStatusReporter&) = delete;

  // Keeps the handle that the control-handler registration returned.
  void SetHandle(SERVICE_STATUS_HANDLE handle) ABSL_LOCKS_EXCLUDED(mu_);

  // Fills the record for `state` (controls accepted, check point) and sends
  // it; SetServiceStatus's result is not examined.
  void Report(DWORD state, DWORD exit_code, DWORD wait_hint)
      ABSL_LOCKS_EXCLUDED(mu_);

  // As Report, unless the record already holds SERVICE_STOPPED: a control
  // handler's late report never undoes the service main's final one.
  void ReportUnlessStopped(DWORD state, DWORD exit_code, DWORD wait_hint)
      ABSL_LOCKS_EXCLUDED(mu_);

  // Reports the state that the record holds at this moment, read and sent
  // under one lock, so that a "stopped" sent in between is never followed by
  // the older state.
  void ReportCurrentState(DWORD exit_code, DWORD wait_hint)
      ABSL_LOCKS_EXCLUDED(mu_);

  // The record as the latest report filled it.
  SERVICE_STATUS last_status() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  void ReportLocked(DWORD state, DWORD exit_code, DWORD wait_hint)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable absl::Mutex mu_;
  SERVICE_STATUS_HANDLE handle_ ABSL_GUARDED_BY(mu_) = nullptr;
  SERVICE_STATUS status_ ABSL_GUARDED_BY(mu_) = {};
  // The next check point of a pending state.
  DWORD next_check_point_ ABSL_GUARDED_BY(mu_) = 1;
};

}  // namespace windows_service

#endif  // KEST_SRC_WINDOWS_SERVICE_STATUS_REPORTER_H_
