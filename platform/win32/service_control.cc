// ControlService and the manager's delivery of session changes: checks the
// control against the service's published status, sends it to the
// dispatcher's socket and waits for the handler's answer.
#include <optional>

#include "absl/time/clock.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/service_flags.h"
#include "platform/win32/service_handles.h"
#include "platform/win32/service_messages.h"
#include "platform/win32/service_socket.h"
#include "platform/win32/service_store.h"
#include "platform/win32/winsvc.h"

namespace kest::win32 {
namespace {

constexpr DWORD kFirstUserControl = 128;
constexpr DWORD kLastUserControl = 255;

// The access right a control needs and the flag a service accepts it with
// (0: every running service takes it); nullopt for a control ControlService
// does not send.
struct ControlRule {
  DWORD access;
  DWORD accept_flag;
};

std::optional<ControlRule> RuleOf(DWORD control) {
  if (control >= kFirstUserControl && control <= kLastUserControl) {
    return ControlRule{SERVICE_USER_DEFINED_CONTROL, 0};
  }
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return ControlRule{SERVICE_STOP, SERVICE_ACCEPT_STOP};
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return ControlRule{SERVICE_PAUSE_CONTINUE, SERVICE_ACCEPT_PAUSE_CONTINUE};
    case SERVICE_CONTROL_INTERROGATE:
      return ControlRule{SERVICE_INTERROGATE, 0};
    case SERVICE_CONTROL_PARAMCHANGE:
      return ControlRule{SERVICE_PAUSE_CONTINUE, SERVICE_ACCEPT_PARAMCHANGE};
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
      return ControlRule{SERVICE_PAUSE_CONTINUE, SERVICE_ACCEPT_NETBINDCHANGE};
    default:
      return std::nullopt;
  }
}

void FillStatus(const ServiceRecord& record, SERVICE_STATUS* status) {
  status->dwServiceType = record.service_type;
  status->dwCurrentState = record.state;
  status->dwControlsAccepted = record.controls_accepted;
  status->dwWin32ExitCode = record.exit_code;
  status->dwServiceSpecificExitCode = record.specific_exit_code;
  status->dwCheckPoint = record.check_point;
  status->dwWaitHint = record.wait_hint;
}

// The published status, and whether the service can take a control that
// needs `accept_flag` now.
DWORD CheckControllable(const ServiceObject& service, DWORD accept_flag,
                        SERVICE_STATUS* status) {
  ServiceRecord record;
  const DWORD error =
      ReadServiceRecord(service.location, service.record_id, &record);
  if (error != NO_ERROR) return error;
  FillStatus(record, status);
  if (record.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (record.state == SERVICE_START_PENDING ||
      record.state == SERVICE_STOP_PENDING) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  if ((record.controls_accepted & accept_flag) != accept_flag) {
    return ERROR_INVALID_SERVICE_CONTROL;
  }
  return NO_ERROR;
}

// The handler's answer to `control`, or the error of getting it there.
DWORD Deliver(const ServiceObject& service, const ControlMessage& control) {
  const ServiceSocket connection =
      ServiceSocket::Connect(service.location.ControlSocketPath());
  if (!connection.valid() || !connection.Send(EncodeControl(control))) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
  const std::optional<std::string> reply =
      connection.Receive(kMaxControlMessageSize,
                         absl::Now() + ServiceRequestTimeout());
  if (!reply) {
    // Closed unanswered: the dispatcher has gone, or has not answered.
    return WaitReadable(connection.fd(), absl::Now())
               ? ERROR_SERVICE_NOT_ACTIVE
               : ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  const std::optional<DWORD> result = ParseReply(*reply);
  return result ? *result : ERROR_SERVICE_NOT_ACTIVE;
}

BOOL SendControl(SC_HANDLE handle, const ControlRule& rule,
                 const ControlMessage& control, SERVICE_STATUS* status) {
  const std::shared_ptr<const ServiceObject> service = LookupService(handle);
  if (service == nullptr) return FALSE;
  if ((service->access & rule.access) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD error = CheckControllable(*service, rule.accept_flag, status);
  if (error == NO_ERROR) {
    error = Deliver(*service, control);
    // What the service published by the time the handler answered.
    // Its handler has just answered, so its process needs no check.
    ServiceRecord record;
    DWORD refreshed = LoadServiceRecord(service->location, &record);
    if (refreshed == NO_ERROR && record.id != service->record_id) {
      refreshed = ERROR_SERVICE_DOES_NOT_EXIST;
    }
    if (refreshed == NO_ERROR) {
      FillStatus(record, status);
    } else if (refreshed == ERROR_SERVICE_DOES_NOT_EXIST) {
      // Stopped while marked for deletion, and so removed.
      status->dwCurrentState = SERVICE_STOPPED;
      status->dwControlsAccepted = 0;
      status->dwCheckPoint = 0;
      status->dwWaitHint = 0;
    } else if (error == NO_ERROR) {
      error = refreshed;
    }
  }
  if (error != NO_ERROR) {
    SetLastError(error);
    return FALSE;
  }
  SetLastError(NO_ERROR);
  return TRUE;
}

}  // namespace
}  // namespace kest::win32

using namespace kest::win32;

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  if (InjectedFailure("ControlService")) return FALSE;
  const std::optional<ControlRule> rule = RuleOf(control);
  if (LookupService(service) == nullptr) return FALSE;
  if (!rule || status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SendControl(service, *rule, ControlMessage{control, 0, 0}, status);
}

BOOL kest_DeliverSessionChange(SC_HANDLE service, DWORD event_type,
                               DWORD session_id) {
  if (LookupService(service) == nullptr) return FALSE;
  if (event_type < WTS_CONSOLE_CONNECT || event_type > WTS_SESSION_TERMINATE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SERVICE_STATUS status = {};
  return SendControl(
      service, ControlRule{SERVICE_INTERROGATE, SERVICE_ACCEPT_SESSIONCHANGE},
      ControlMessage{SERVICE_CONTROL_SESSIONCHANGE, event_type, session_id},
      &status);
}
