// StartServiceW: runs the service's program, waits for its dispatcher to
// connect and hands it the service main's arguments. A thread-pool wait on
// the process records the service stopped should it end without saying so.
#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "absl/time/clock.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/launched_process.h"
#include "platform/win32/process_identity.h"
#include "platform/win32/process_launch.h"
#include "platform/win32/service_environment.h"
#include "platform/win32/service_flags.h"
#include "platform/win32/service_handles.h"
#include "platform/win32/service_messages.h"
#include "platform/win32/service_names.h"
#include "platform/win32/service_socket.h"
#include "platform/win32/service_store.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/threadpool_wait.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winsvc.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace kest::win32 {
namespace {

// The check-point wait hint of a service that has just been started.
constexpr DWORD kStartWaitHint = 2000;

// A started service process, from its launch until the manager has seen it
// end.
struct StartedProcess {
  ServiceLocation location;
  uint64_t record_id = 0;
  HANDLE process = nullptr;
  std::shared_ptr<LaunchedProcess> object;
  HANDLE wait = nullptr;
};

// Brings the record up to date (an ended process is recorded stopped).
void RefreshRecord(const ServiceLocation& where, uint64_t record_id) {
  ServiceRecord record;
  ReadServiceRecord(where, record_id, &record);
}

// Once the process has ended: records it, then reaps it (in that order, so
// that the record takes its exit code).
void OnServiceProcessEnded(PVOID context, BOOLEAN /*timed_out*/) {
  std::unique_ptr<StartedProcess> started(static_cast<StartedProcess*>(context));
  RefreshRecord(started->location, started->record_id);
  siginfo_t info = {};
  ::waitid(static_cast<idtype_t>(P_PIDFD), started->object->pidfd(), &info,
           WEXITED);
  CloseHandle(started->process);
  UnregisterWait(started->wait);  // only releases the handle from here
}

std::optional<std::vector<std::string>> ArgumentTexts(DWORD count,
                                                      LPCWSTR* arguments) {
  if (count > 0 && arguments == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  for (DWORD i = 0; i < count; ++i) {
    std::optional<std::string> text = CommandText(arguments[i]);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Runs the record's command line with the service's environment.
DWORD Launch(const ServiceRecord& record, const ServiceLocation& where,
             PROCESS_INFORMATION* launched) {
  std::optional<std::u16string> command = Utf8ToWide(record.binary_path);
  if (!command) return ERROR_INVALID_PARAMETER;
  std::string environment = ServiceEnvironmentBlock(where);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (!CreateProcessW(nullptr, command->data(), nullptr, nullptr, FALSE, 0,
                      environment.data(), nullptr, &startup, launched)) {
    return GetLastError();
  }
  CloseHandle(launched->hThread);
  return NO_ERROR;
}

// Checks that the service may start, listens for its dispatcher, launches it
// and records it start-pending.
DWORD BeginStart(const ServiceObject& service,
                 std::vector<std::string> arguments, ServiceSocket* listener,
                 PROCESS_INFORMATION* launched, StartMessage* start) {
  return ChangeServiceRecord(
      service.location, service.record_id,
      [&](ServiceRecord& record, RecordChange& outcome) -> DWORD {
        if (record.delete_pending) return ERROR_SERVICE_MARKED_FOR_DELETE;
        if (record.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
        if (record.start_type == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
        DWORD error = NO_ERROR;
        *listener =
            ServiceSocket::Listen(service.location.StartSocketPath(), &error);
        if (error != NO_ERROR) return error;
        error = Launch(record, service.location, launched);
        if (error != NO_ERROR) return error;
        record.state = SERVICE_START_PENDING;
        record.controls_accepted = 0;
        record.exit_code = NO_ERROR;
        record.specific_exit_code = 0;
        record.check_point = 0;
        record.wait_hint = kStartWaitHint;
        record.process_id = launched->dwProcessId;
        record.process_start_time =
            StartTimeOf(static_cast<pid_t>(launched->dwProcessId));
        record.generation += 1;
        record.history.clear();
        outcome = RecordChange::kSave;
        start->generation = record.generation;
        start->record_id = record.id;
        start->arguments.push_back(record.name);
        for (std::string& argument : arguments) {
          start->arguments.push_back(std::move(argument));
        }
        return NO_ERROR;
      });
}

// Waits for the dispatcher of the service's process to connect, before the
// deadline and while the process lives, and hands it the start.
DWORD HandOverStart(const ServiceSocket& listener,
                    const LaunchedProcess& process, const std::string& start,
                    absl::Time deadline) {
  for (;;) {
    pollfd ready[2] = {{listener.fd(), POLLIN, 0},
                       {process.pidfd(), POLLIN, 0}};
    const int count = ::poll(ready, 2, MillisecondsUntil(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
    if ((ready[0].revents & POLLIN) == 0) {
      return ERROR_PROCESS_ABORTED;  // it ended without connecting
    }
    const ServiceSocket connection = listener.Accept(absl::Now());
    pid_t pid = 0;
    uid_t uid = 0;
    if (!connection.valid() || !connection.Peer(&pid, &uid) ||
        pid != process.pid()) {
      continue;  // not the service's own process
    }
    if (!connection.Send(start)) return ERROR_PROCESS_ABORTED;
    const std::optional<std::string> reply =
        connection.Receive(kMaxControlMessageSize, deadline);
    const std::optional<DWORD> result =
        reply ? ParseReply(*reply) : std::nullopt;
    return result ? *result : ERROR_SERVICE_REQUEST_TIMEOUT;
  }
}

// Records a start that failed after the launch as stopped with `error`.
void RecordFailedStart(const ServiceLocation& where, uint64_t record_id,
                       DWORD generation, DWORD error) {
  ChangeServiceRecord(where, record_id,
                      [&](ServiceRecord& record, RecordChange& outcome) {
                        if (record.generation == generation &&
                            record.state != SERVICE_STOPPED) {
                          SetStopped(record, error);
                          outcome = RecordChange::kSave;
                        }
                        return static_cast<DWORD>(NO_ERROR);
                      });
}

}  // namespace
}  // namespace kest::win32

using namespace kest::win32;

BOOL StartServiceW(SC_HANDLE service, DWORD argument_count,
                   LPCWSTR* arguments) {
  if (InjectedFailure("StartServiceW")) return FALSE;
  const std::shared_ptr<const ServiceObject> object = LookupService(service);
  if (object == nullptr) return FALSE;
  if ((object->access & SERVICE_START) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::optional<std::vector<std::string>> texts =
      ArgumentTexts(argument_count, arguments);
  if (!texts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const absl::Time deadline = absl::Now() + ServiceRequestTimeout();
  ServiceSocket listener;
  PROCESS_INFORMATION launched = {};
  StartMessage start;
  DWORD error =
      BeginStart(*object, std::move(*texts), &listener, &launched, &start);
  const std::string start_path = object->location.StartSocketPath();
  if (launched.hProcess == nullptr) {
    if (listener.valid()) ::unlink(start_path.c_str());
    SetLastError(error);
    return FALSE;
  }
  auto started = std::make_unique<StartedProcess>();
  started->location = object->location;
  started->record_id = object->record_id;
  started->process = launched.hProcess;
  started->object = Lookup<LaunchedProcess>(launched.hProcess);
  const std::shared_ptr<LaunchedProcess> process = started->object;
  if (error == NO_ERROR) {
    const std::optional<std::string> message = EncodeStart(start);
    error = message ? HandOverStart(listener, *process, *message, deadline)
                    : ERROR_INVALID_PARAMETER;
  }
  ::unlink(start_path.c_str());
  if (error == ERROR_PROCESS_ABORTED) {
    // Ended before its dispatcher connected: recorded with its exit code,
    // and to the caller the dispatcher did not connect.
    RefreshRecord(object->location, object->record_id);
    error = ERROR_SERVICE_REQUEST_TIMEOUT;
  } else if (error != NO_ERROR) {
    TerminateProcess(launched.hProcess, error);
    RecordFailedStart(object->location, object->record_id, start.generation,
                      error);
  }
  StartedProcess* watched = started.release();
  if (!RegisterWaitForSingleObject(&watched->wait, watched->process,
                                   OnServiceProcessEnded, watched, INFINITE,
                                   WT_EXECUTEONLYONCE)) {
    CloseHandle(watched->process);  // the liveness check still sees it end
    delete watched;
  }
  if (error != NO_ERROR) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
