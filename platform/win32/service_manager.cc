// The service control manager's calls on records: connecting, creating,
// opening, querying, deleting and closing.
#include <sys/random.h>

#include <cstring>
#include <string_view>

#include "absl/flags/flag.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/service_flags.h"
#include "platform/win32/service_handles.h"
#include "platform/win32/service_names.h"
#include "platform/win32/service_store.h"
#include "platform/win32/winsvc.h"

namespace kest::win32 {
namespace {

// Lets one return statement set the error and give the result. Callers that return a null handle
// name the type, because nullptr alone would deduce std::nullptr_t.
template <typename T>
T Fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// Never returns zero, because OpenServiceW passes 0 to ReadServiceRecord when it has no particular
// record to ask for.
uint64_t NewRecordId() {
  uint64_t id = 0;
  while (id == 0) {
    // A failed or short read may leave some bytes filled in, so the value is reset and drawn
    // again.
    if (::getrandom(&id, sizeof(id), 0) != sizeof(id)) id = 0;
  }
  return id;
}

// Only null or an empty name counts as local; this computer's own name is treated as another
// machine and refused.
bool IsLocalMachine(LPCWSTR machine) {
  return machine == nullptr || machine[0] == u'\0';
}

// The comparison is exact, so a name in different case or an empty string is not the active
// database.
bool IsActiveDatabase(LPCWSTR database) {
  return database == nullptr ||
         std::u16string_view(database) == SERVICES_ACTIVE_DATABASEW;
}

// Whether the type, start type and error control describe a service that
// runs here: a program of its own, started on demand, automatically or not
// at all.
bool IsRunnableConfiguration(DWORD service_type, DWORD start_type,
                             DWORD error_control) {
  // The interactive flag is masked out before comparing, so 0x110 (own process, interactive)
  // passes as 0x10, while drivers and shared processes do not.
  const DWORD base_type = service_type & ~SERVICE_INTERACTIVE_PROCESS;
  // Start types 2 to 4 pass; boot and system start (0 and 1) are for drivers. The error control is
  // unsigned, so an upper bound is enough.
  return base_type == SERVICE_WIN32_OWN_PROCESS &&
         start_type >= SERVICE_AUTO_START && start_type <= SERVICE_DISABLED &&
         error_control <= SERVICE_ERROR_CRITICAL;
}

void FillStatusProcess(const ServiceRecord& record,
                       SERVICE_STATUS_PROCESS* status) {
  status->dwServiceType = record.service_type;
  status->dwCurrentState = record.state;
  status->dwControlsAccepted = record.controls_accepted;
  status->dwWin32ExitCode = record.exit_code;
  status->dwServiceSpecificExitCode = record.specific_exit_code;
  status->dwCheckPoint = record.check_point;
  status->dwWaitHint = record.wait_hint;
  status->dwProcessId = record.process_id;
  status->dwServiceFlags = 0;
}

}  // namespace
}  // namespace kest::win32

using namespace kest::win32;

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database,
                         DWORD desired_access) {
  if (InjectedFailure("OpenSCManagerW")) return nullptr;
  if (!IsLocalMachine(machine)) {
    return Fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  }
  if (!IsActiveDatabase(database)) {
    return Fail<SC_HANDLE>(ERROR_DATABASE_DOES_NOT_EXIST, nullptr);
  }
  // Read at each open and kept in the manager object, so services reached through this handle stay
  // in the same folder even if the flag changes later.
  std::string folder = absl::GetFlag(FLAGS_service_state_folder);
  if (const DWORD error = EnsureStateFolder(folder); error != NO_ERROR) {
    return Fail<SC_HANDLE>(error, nullptr);
  }
  // The connect right is granted even when the caller did not ask for it.
  return InsertManager(ManagerObject{
      std::move(folder), MapManagerAccess(desired_access) | SC_MANAGER_CONNECT});
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR service_name,
                         LPCWSTR display_name, DWORD desired_access,
                         DWORD service_type, DWORD start_type,
                         DWORD error_control, LPCWSTR binary_path_name,
                         LPCWSTR /*load_order_group*/, LPDWORD /*tag_id*/,
                         LPCWSTR /*dependencies*/,
                         LPCWSTR /*service_start_name*/,
                         LPCWSTR /*password*/) {
  if (InjectedFailure("CreateServiceW")) return nullptr;
  const std::shared_ptr<const ManagerObject> owner = LookupManager(manager);
  if (owner == nullptr) return nullptr;
  if ((owner->access & SC_MANAGER_CREATE_SERVICE) == 0) {
    return Fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  }
  const std::optional<std::string> name = ServiceNameText(service_name);
  // Without a display name the service name is shown. If the service name is invalid, both are
  // empty and the call fails below.
  const std::optional<std::string> shown =
      display_name == nullptr ? name : DisplayNameText(display_name);
  if (!name || !shown) return Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  const std::optional<std::string> binary = CommandText(binary_path_name);
  if (!binary || binary->empty() ||
      !IsRunnableConfiguration(service_type, start_type, error_control)) {
    return Fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  }
  ServiceRecord record;
  record.id = NewRecordId();
  record.name = *name;
  record.display_name = *shown;
  record.binary_path = *binary;
  record.service_type = service_type;
  record.start_type = start_type;
  record.error_control = error_control;
  // Creating a service does not run it, whatever its start type.
  record.state = SERVICE_STOPPED;
  ServiceLocation where = ServiceLocation::Of(owner->folder, *name);
  if (const DWORD error = CreateServiceRecord(where, record);
      error != NO_ERROR) {
    return Fail<SC_HANDLE>(error, nullptr);
  }
  // The handle carries the record's id as well as its location, so if the service is deleted and
  // another created under the same name, the old handle does not act on the new one.
  return InsertService(ServiceObject{std::move(where), record.id,
                                     MapServiceAccess(desired_access)});
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR service_name,
                       DWORD desired_access) {
  if (InjectedFailure("OpenServiceW")) return nullptr;
  const std::shared_ptr<const ManagerObject> owner = LookupManager(manager);
  if (owner == nullptr) return nullptr;
  const std::optional<std::string> name = ServiceNameText(service_name);
  if (!name) return Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  ServiceLocation where = ServiceLocation::Of(owner->folder, *name);
  ServiceRecord record;
  // Zero asks for whichever record has this name; the id found is then fixed in the handle.
  const DWORD error = ReadServiceRecord(where, 0, &record);
  if (error != NO_ERROR) return Fail<SC_HANDLE>(error, nullptr);
  return InsertService(ServiceObject{std::move(where), record.id,
                                     MapServiceAccess(desired_access)});
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE info_level,
                          LPBYTE buffer, DWORD buffer_size,
                          LPDWORD bytes_needed) {
  if (InjectedFailure("QueryServiceStatusEx")) return FALSE;
  const std::shared_ptr<const ServiceObject> object = LookupService(service);
  if (object == nullptr) return FALSE;
  if ((object->access & SERVICE_QUERY_STATUS) == 0) {
    return Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  if (info_level != SC_STATUS_PROCESS_INFO) {
    return Fail(ERROR_INVALID_LEVEL, FALSE);
  }
  if (bytes_needed == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
  // Tested after the needed size is stored and before the null check, so a caller can pass a null
  // buffer of size 0 to learn the size and gets ERROR_INSUFFICIENT_BUFFER.
  if (buffer_size < sizeof(SERVICE_STATUS_PROCESS)) {
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  ServiceRecord record;
  const DWORD error =
      ReadServiceRecord(object->location, object->record_id, &record);
  if (error != NO_ERROR) return Fail(error, FALSE);
  SERVICE_STATUS_PROCESS status = {};
  FillStatusProcess(record, &status);
  // Copied as bytes because a byte buffer need not be aligned for the structure.
  std::memcpy(buffer, &status, sizeof(status));
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  if (InjectedFailure("DeleteService")) return FALSE;
  const std::shared_ptr<const ServiceObject> object = LookupService(service);
  if (object == nullptr) return FALSE;
  if ((object->access & DELETE) == 0) return Fail(ERROR_ACCESS_DENIED, FALSE);
  // Only marks the record, so a running service is not stopped by this call.
  const DWORD error = ChangeServiceRecord(
      object->location, object->record_id,
      [](ServiceRecord& record, RecordChange& outcome) {
        // A second delete reports the mark and leaves the record unsaved. The casts give both
        // returns the one type that the lambda's deduced return type requires.
        if (record.delete_pending) {
          return static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE);
        }
        record.delete_pending = true;
        outcome = RecordChange::kSave;
        return static_cast<DWORD>(NO_ERROR);
      });
  return error == NO_ERROR ? TRUE : Fail(error, FALSE);
}

// Takes manager and service handles alike and leaves the service's record and process as they are.
// Closing a handle twice fails the second time, since its value is not given out again.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (InjectedFailure("CloseServiceHandle")) return FALSE;
  return CloseScHandle(handle) ? TRUE : FALSE;
}
