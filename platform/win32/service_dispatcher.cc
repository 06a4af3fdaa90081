// The dispatcher of a service process: StartServiceCtrlDispatcherA takes the
// start from the manager, runs the service main on a thread of its own and
// serves controls to the registered handler on the calling thread until the
// service has stopped; SetServiceStatus publishes into the service's record.
#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/service_environment.h"
#include "platform/win32/service_flags.h"
#include "platform/win32/service_messages.h"
#include "platform/win32/service_socket.h"
#include "platform/win32/service_store.h"
#include "platform/win32/winsvc.h"

namespace kest::win32 {
namespace {

// Which run of which service the dispatcher serves.
struct ServiceRun {
  ServiceLocation location;
  // The id of the record this run was started from; every change the run makes to the store names
  // it along with the location.
  uint64_t record_id = 0;
  // Tells this start from other starts of the same record: PublishStatus and RecordStoppedRun
  // change the record only while its generation equals this one, so a late call from an ended run
  // leaves a newer run's status alone.
  DWORD generation = 0;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
};

// What a control asks of the handler.
struct Handler {
  // Null until the service main registers a handler; until then CallHandler answers
  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL by itself.
  LPHANDLER_FUNCTION_EX function = nullptr;
  // Handed back to the handler as it came; the dispatcher neither reads nor frees what it points
  // to.
  LPVOID context = nullptr;
};

// State shared by the thread that serves controls, the service main's thread and whichever threads
// call SetServiceStatus. A run exists from Begin to End. The accessors return copies, so callers
// run handlers and write records without holding the mutex.
class Dispatcher {
 public:
  // Takes this process's one start; the error when there is none.
  DWORD Begin(ServiceRun run, int wake_fd) ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    // Tested and set under one lock, so of two concurrent calls only one gets the run.
    if (run_) return ERROR_SERVICE_ALREADY_RUNNING;
    run_ = std::move(run);
    // Borrowed, not owned: Dispatch creates the descriptor and closes it after End.
    wake_fd_ = wake_fd;
    handler_ = Handler{};
    stopped_ = false;
    main_returned_ = false;
    return NO_ERROR;
  }

  void End() ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    run_.reset();
    handler_ = Handler{};
    // Keeps a later Wake from writing to a descriptor number that Dispatch is about to close and
    // the system may hand out again.
    wake_fd_ = -1;
  }

  std::optional<ServiceRun> run() ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    return run_;
  }

  SERVICE_STATUS_HANDLE Register(Handler handler) ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    if (!run_) return nullptr;
    // A second registration replaces the first and gets the same status handle.
    handler_ = handler;
    return run_->status_handle;
  }

  Handler handler() ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    return handler_;
  }

  // The run a status handle belongs to, while its service has not stopped.
  std::optional<ServiceRun> RunOf(SERVICE_STATUS_HANDLE handle)
      ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    // The run itself lasts until End, but its handle stops working once SERVICE_STOPPED has been
    // published, so nothing can be reported after that.
    if (!run_ || handle == nullptr || handle != run_->status_handle ||
        stopped_) {
      return std::nullopt;
    }
    return run_;
  }

  void MarkStopped() ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    // Set before the wake, so the serving loop finds finished() true when it comes out of poll.
    stopped_ = true;
    Wake();
  }

  void MarkMainReturned() ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    // Kept apart from stopped_ because Dispatch must know whether the service reported its own
    // stop or its main just returned.
    main_returned_ = true;
    Wake();
  }

  bool stopped() ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    return stopped_;
  }
  bool finished() ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    return stopped_ || main_returned_;
  }

 private:
  void Wake() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const uint64_t one = 1;
    // An eventfd takes writes of eight bytes, which it adds to its counter; the descriptor stays
    // readable until the counter is read, so a wake sent before poll begins is not lost.
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof(one));
  }

  absl::Mutex mutex_;
  std::optional<ServiceRun> run_ ABSL_GUARDED_BY(mutex_);
  Handler handler_ ABSL_GUARDED_BY(mutex_);
  int wake_fd_ ABSL_GUARDED_BY(mutex_) = -1;
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  bool main_returned_ ABSL_GUARDED_BY(mutex_) = false;
};

Dispatcher& TheDispatcher() {
  // Never deleted, so a thread still running while the process exits does not meet a destroyed
  // mutex.
  static Dispatcher* const dispatcher = new Dispatcher;
  return *dispatcher;
}

// The process's start is taken once: a second dispatcher finds no manager.
absl::Mutex start_mutex;
bool start_taken ABSL_GUARDED_BY(start_mutex) = false;

// True for the first caller only. The start counts as taken before any connection is tried, so a
// failed ReceiveStart uses it up as well.
bool TakeStart() {
  absl::MutexLock lock(&start_mutex);
  const bool taken = start_taken;
  start_taken = true;
  return !taken;
}

// Gives each generation its own handle value, never null: generation 0 gives 0x5C50000 and
// generation 3 gives 0x5C5000C. A handle kept from another generation therefore fails the
// comparison in RunOf.
SERVICE_STATUS_HANDLE StatusHandleOf(DWORD generation) {
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(
      0x5C50000 + static_cast<uintptr_t>(generation) * 4);
}

// Connects to the starting manager and takes the start it sends.
std::optional<StartMessage> ReceiveStart(const ServiceLocation& where,
                                         ServiceSocket* manager) {
  *manager = ServiceSocket::Connect(where.StartSocketPath());
  if (!manager->valid()) return std::nullopt;
  // The connection stays open in `manager` after this, because Dispatch sends its answer to the
  // start over it.
  const std::optional<std::string> bytes = manager->Receive(
      kMaxServiceMessageSize, absl::Now() + ServiceRequestTimeout());
  return bytes ? ParseStart(*bytes) : std::nullopt;
}

// Runs the service main with the start's arguments, then says it returned.
std::thread RunServiceMain(LPSERVICE_MAIN_FUNCTIONA main,
                           std::vector<std::string> arguments) {
  // The thread owns the strings and argv points into them, so the pointers the service main gets
  // are valid only until it returns.
  return std::thread([main, arguments = std::move(arguments)]() mutable {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // The closing null is not counted: two arguments give a count of 2 and an array of three
    // pointers.
    argv.push_back(nullptr);
    main(static_cast<DWORD>(arguments.size()), argv.data());
    TheDispatcher().MarkMainReturned();
  });
}

// Whether a control's sender may control this service: its own user or root.
bool MayControl(const ServiceSocket& connection) {
  pid_t pid = 0;
  uid_t uid = 0;
  // Peer is tested first, so when it fails the initial uid of 0 is not taken for root.
  return connection.Peer(&pid, &uid) && (uid == ::geteuid() || uid == 0);
}

DWORD CallHandler(const ControlMessage& control) {
  // Copied out so that the handler runs without the mutex; it may call SetServiceStatus, which
  // locks the same mutex and would otherwise deadlock.
  const Handler handler = TheDispatcher().handler();
  if (handler.function == nullptr) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  // Lives on this stack frame, so a handler that needs the session after it returns must copy it.
  WTSSESSION_NOTIFICATION session = {sizeof(session), control.session_id};
  void* event_data =
      control.control == SERVICE_CONTROL_SESSIONCHANGE ? &session : nullptr;
  // Runs on the dispatcher's own thread, so controls are handled one after another and a slow
  // handler holds up the next one.
  return handler.function(control.control, control.event_type, event_data,
                          handler.context);
}

// Answers one control connection.
void ServeControl(const ServiceSocket& listener) {
  const ServiceSocket connection = listener.Accept(absl::Now());
  if (!connection.valid() || !MayControl(connection)) return;
  // The deadline limits how long a client that connects and sends nothing can keep other controls
  // waiting.
  const std::optional<std::string> bytes =
      connection.Receive(kMaxControlMessageSize,
                         absl::Now() + ServiceRequestTimeout());
  const std::optional<ControlMessage> control =
      bytes ? ParseControl(*bytes) : std::nullopt;
  if (!control) return;
  connection.Send(EncodeReply(CallHandler(*control)));
}

// Serves controls until the service has stopped or its main has returned.
void ServeControls(const ServiceSocket& listener, int wake_fd) {
  while (!TheDispatcher().finished()) {
    // poll has no time limit, so wake_fd is what ends the wait when the service stops and no
    // control arrives.
    pollfd ready[2] = {{listener.fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) continue;  // EINTR
    if (ready[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wake_fd, &count, sizeof(count));
    }
    // A connection reported together with the wake is still served before the loop tests
    // finished() again.
    if (ready[0].revents & POLLIN) ServeControl(listener);
  }
}

// A service main that returned without reporting SERVICE_STOPPED leaves its
// service stopped all the same.
void RecordStoppedRun(const ServiceRun& run) {
  ChangeServiceRecord(run.location, run.record_id,
                      [&](ServiceRecord& record, RecordChange& outcome) {
                        if (record.generation == run.generation &&
                            record.state != SERVICE_STOPPED) {
                          // Keeps the exit code the record already holds, such as one published
                          // with an earlier status.
                          SetStopped(record, record.exit_code);
                          outcome = RecordChange::kSave;
                        }
                        return static_cast<DWORD>(NO_ERROR);
                      });
}

DWORD PublishStatus(const ServiceRun& run, const SERVICE_STATUS& status) {
  return ChangeServiceRecord(
      run.location, run.record_id,
      [&](ServiceRecord& record, RecordChange& outcome) -> DWORD {
        // Checked here against the record being changed, since RunOf knows only this process's
        // view and the stored record may have moved on.
        if (record.generation != run.generation ||
            record.state == SERVICE_STOPPED) {
          return ERROR_INVALID_HANDLE;  // a run that has ended
        }
        record.state = status.dwCurrentState;
        record.controls_accepted = status.dwControlsAccepted;
        record.exit_code = status.dwWin32ExitCode;
        record.specific_exit_code = status.dwServiceSpecificExitCode;
        record.check_point = status.dwCheckPoint;
        record.wait_hint = status.dwWaitHint;
        // A stopped service has no process, so the process fields are cleared in the same save as
        // the state.
        if (status.dwCurrentState == SERVICE_STOPPED) {
          record.process_id = 0;
          record.process_start_time = 0;
        }
        // The oldest entry goes before the new one is added, so the history never grows past
        // kMaxStatusHistory and the equality test is enough.
        if (record.history.size() == kMaxStatusHistory) {
          record.history.erase(record.history.begin());
        }
        record.history.push_back(PublishedStatus{
            status.dwCurrentState, status.dwControlsAccepted,
            status.dwWin32ExitCode, status.dwServiceSpecificExitCode,
            status.dwCheckPoint, status.dwWaitHint});
        outcome = RecordChange::kSave;
        return NO_ERROR;
      });
}

// Runs one service after the start has been taken over `manager`.
DWORD Dispatch(const SERVICE_TABLE_ENTRYA& entry, const ServiceLocation& where,
               ServiceSocket manager, const StartMessage& start) {
  DWORD error = NO_ERROR;
  // The control socket must be listening before the manager hears that the start succeeded, since
  // a control may follow at once.
  const ServiceSocket listener =
      ServiceSocket::Listen(where.ControlSocketPath(), &error);
  if (!listener.valid()) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  const ServiceRun run{where, start.record_id, start.generation,
                       StatusHandleOf(start.generation)};
  // Must come before the service main's thread starts: without a run, registering a handler and
  // setting a status both fail.
  error = TheDispatcher().Begin(run, wake_fd);
  if (error != NO_ERROR) {
    ::close(wake_fd);
    return error;
  }
  std::thread main = RunServiceMain(entry.lpServiceProc, start.arguments);
  // Says that the service main has been launched, not that it has registered a handler or reported
  // a state.
  manager.Send(EncodeReply(NO_ERROR));
  // Drops the manager's connection now; otherwise it would be held for as long as the service
  // runs.
  manager = ServiceSocket();
  ServeControls(listener, wake_fd);
  if (!TheDispatcher().stopped()) RecordStoppedRun(run);
  // The service main may go on after reporting SERVICE_STOPPED, and MarkMainReturned still uses
  // the run and wake_fd, so the thread is joined before either goes away.
  main.join();
  ::unlink(where.ControlSocketPath().c_str());
  TheDispatcher().End();
  ::close(wake_fd);
  return NO_ERROR;
}

}  // namespace
}  // namespace kest::win32

using namespace kest::win32;

// Blocks until the service has stopped and its main has returned. Only the first table entry is
// run.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* service_table) {
  if (InjectedFailure("StartServiceCtrlDispatcherA")) return FALSE;
  if (service_table == nullptr || service_table[0].lpServiceName == nullptr ||
      service_table[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Gives a call made during a run its own error; past this point it would fail at TakeStart and
  // look like a missing manager.
  if (TheDispatcher().run()) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  const std::optional<ServiceLocation> where = ServiceOfThisProcess();
  ServiceSocket manager;
  // The order matters: a process without the service variables never reaches TakeStart, so it does
  // not use up the start.
  const std::optional<StartMessage> start =
      where && TakeStart() ? ReceiveStart(*where, &manager) : std::nullopt;
  if (!start) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  const DWORD error =
      Dispatch(service_table[0], *where, std::move(manager), *start);
  if (error != NO_ERROR) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(
    LPCSTR service_name, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
  if (InjectedFailure("RegisterServiceCtrlHandlerExA")) return nullptr;
  if (service_name == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A process of its own runs one service: the name is not compared.
  const SERVICE_STATUS_HANDLE handle =
      TheDispatcher().Register(Handler{handler, context});
  if (handle == nullptr) SetLastError(ERROR_SERVICE_NOT_IN_EXE);
  return handle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE status_handle,
                      LPSERVICE_STATUS status) {
  if (InjectedFailure("SetServiceStatus")) return FALSE;
  const std::optional<ServiceRun> run = TheDispatcher().RunOf(status_handle);
  if (!run) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The states run without gaps from SERVICE_STOPPED (1) to SERVICE_PAUSED (7), so 0 and 8 are
  // refused.
  if (status == nullptr || status->dwCurrentState < SERVICE_STOPPED ||
      status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const DWORD error = PublishStatus(*run, *status);
  // Marked only after the record was saved: if publishing fails, stopped() stays false and
  // Dispatch can still record the stop when the main returns.
  if (error == NO_ERROR && status->dwCurrentState == SERVICE_STOPPED) {
    TheDispatcher().MarkStopped();
  }
  if (error != NO_ERROR) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
