// The service main, the control handler and the dispatcher's start.
#include "windows/service_runner.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/log/log.h"
#include "bridge/dart_interop.h"
#include "bridge/event_codes.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/winsvc.h"
#include "windows/service_status_reporter.h"

namespace dart_interop = ::kest::desktop::services::native::dart_interop;

namespace windows_service {
namespace {

// Set by the stop control. Each run of the service main makes a new one;
// none is ever closed.
std::atomic<HANDLE> stop_event{nullptr};

// The 32-bit code read as signed and widened, as the host expects it.
int64_t EventValue(DWORD error) {
  return static_cast<int64_t>(static_cast<int32_t>(error));
}

// Stop pending, then the stop event, then the state the record holds by now
// (still stop pending, or stopped if the service main was faster). Neither
// report follows a "stopped": the reporter reads and sends under one lock.
DWORD Stop() {
  ServiceStatusReporter& reporter = ServiceStatusReporter::Get();
  reporter.ReportUnlessStopped(SERVICE_STOP_PENDING, NO_ERROR,
                               kPendingWaitHintMs);
  if (HANDLE event = stop_event.load(); event != nullptr) SetEvent(event);
  reporter.ReportCurrentState(NO_ERROR, 0);
  return NO_ERROR;
}

}  // namespace

void ReportServiceStatus(DWORD state, DWORD exit_code, DWORD wait_hint) {
  ServiceStatusReporter::Get().Report(state, exit_code, wait_hint);
}

void ServiceMain(DWORD /*argument_count*/, char** /*arguments*/) {
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExA(
      kServiceName, &ServiceControlHandler, nullptr);
  if (handle == nullptr) {
    const DWORD error = GetLastError();
    LOG(WARNING) << "RegisterServiceCtrlHandler returned null handle: "
                 << error;
    dart_interop::SendDartEvent(
        dart_interop::WINDOWS_SERVICE_REGISTER_SERVICE_CONTROL_HANDLER_ERROR,
        EventValue(error));
    return;
  }
  ServiceStatusReporter::Get().SetHandle(handle);
  ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, kPendingWaitHintMs);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    ReportServiceStatus(SERVICE_STOPPED, GetLastError(), 0);
    return;
  }
  stop_event.store(event);
  ReportServiceStatus(SERVICE_RUNNING, NO_ERROR, 0);
  WaitForSingleObject(event, INFINITE);
  ReportServiceStatus(SERVICE_STOPPED, NO_ERROR, 0);
}

DWORD ServiceControlHandler(DWORD control, DWORD event_type,
                            void* /*event_data*/, void* /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return Stop();
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case SERVICE_CONTROL_SESSIONCHANGE:
      if (event_type == WTS_SESSION_LOGON || event_type == WTS_SESSION_LOGOFF) {
        dart_interop::NotifyActiveWindowsSessionsChanged();
      }
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

}  // namespace windows_service

bool ffi_RunAsService() {
  // The table's entry takes a writable name.
  char name[sizeof(windows_service::kServiceName)];
  std::memcpy(name, windows_service::kServiceName, sizeof(name));
  SERVICE_TABLE_ENTRYA table[] = {{name, &windows_service::ServiceMain},
                                  {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherA(table)) return true;
  const DWORD error = GetLastError();
  LOG(WARNING) << "StartServiceCtrlDispatcher returned error: " << error;
  dart_interop::SendDartEvent(
      dart_interop::WINDOWS_SERVICE_START_SERVICE_CONTROL_DISPATCHER_ERROR,
      windows_service::EventValue(error));
  return false;
}
