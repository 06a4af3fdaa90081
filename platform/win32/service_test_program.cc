// Child program of the service manager tests.
//   service_test_program service LOG [ACCEPTED]  a service: logs its start
//     and each control to LOG ("-": no log); reports start-pending, running (accepting
//     ACCEPTED, default stop and session change) and, on stop, stopped.
//     User control 200 is answered NO_ERROR, 202 never, other unknown ones
//     120. After stopped it reports stop pending once more, logging the error.
//   service_test_program pending LOG    a service that stays start-pending
//   service_test_program return-early   a service main that reports nothing
//   service_test_program exit CODE      exits with CODE, never dispatching
//   service_test_program hang           waits for ever, never dispatching
//   service_test_program outside        the dispatcher and handler calls of
//     a process not started as a service: prints both errors
//   service_test_program create FOLDER NAME  writes a byte to fd 4, waits for
//     end of file on fd 3, then creates the service: prints "ok" or
//     "error <code>"
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "absl/flags/flag.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/service_flags.h"
#include "platform/win32/winsvc.h"

namespace {

std::string log_path;
DWORD accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE;
SERVICE_STATUS_HANDLE status_handle = nullptr;
absl::Notification stop_requested;

void Log(const std::string& line) {
  if (log_path == "-") return;  // no log, for benchmarks
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void Report(DWORD state, DWORD check_point, DWORD wait_hint) {
  SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, state,
                           state == SERVICE_START_PENDING ? 0 : accepted,
                           NO_ERROR, 0, check_point, wait_hint};
  if (!SetServiceStatus(status_handle, &status)) {
    Log(absl::StrCat("SetServiceStatus error ", GetLastError()));
  }
}

DWORD Handler(DWORD control, DWORD event_type, LPVOID event_data,
                     LPVOID /*context*/) {
  const auto* session = static_cast<WTSSESSION_NOTIFICATION*>(event_data);
  Log(absl::StrCat("control ", control, " event ", event_type, " session ",
                   session != nullptr ? session->dwSessionId : 0u, " size ",
                   session != nullptr ? session->cbSize : 0u));
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Report(SERVICE_STOP_PENDING, 1, 30000);
      stop_requested.Notify();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SESSIONCHANGE:
    case 200:
      return NO_ERROR;
    case 202:  // never answers
      for (;;) ::pause();
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void ServiceMain(DWORD argument_count, LPSTR* arguments) {
  std::string line = absl::StrCat("main ", argument_count);
  for (DWORD i = 0; i < argument_count; ++i) {
    absl::StrAppend(&line, " ", arguments[i]);
  }
  Log(line);
  status_handle =
      RegisterServiceCtrlHandlerExA("any name", Handler, nullptr);
  Report(SERVICE_START_PENDING, 1, 30000);
  Report(SERVICE_RUNNING, 0, 0);
  stop_requested.WaitForNotification();
  Report(SERVICE_STOPPED, 0, 0);
  Report(SERVICE_STOP_PENDING, 2, 0);  // too late: logs its error
}

void ReturnEarly(DWORD, LPSTR*) {}

void StayPending(DWORD, LPSTR*) {
  status_handle = RegisterServiceCtrlHandlerExA("any name", Handler, nullptr);
  Report(SERVICE_START_PENDING, 1, 30000);
  for (;;) ::pause();
}

int Dispatch(LPSERVICE_MAIN_FUNCTIONA main) {
  char name[] = "test service";
  const SERVICE_TABLE_ENTRYA table[] = {{name, main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    std::printf("dispatcher error %u\n", static_cast<unsigned>(GetLastError()));
    return 3;
  }
  return 0;
}

int Outside() {
  char name[] = "test service";
  const SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  const BOOL dispatched = StartServiceCtrlDispatcherA(table);
  const DWORD dispatcher_error = GetLastError();
  const SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExA(name, Handler, nullptr);
  std::printf("%d %u %d %u\n", dispatched,
              static_cast<unsigned>(dispatcher_error), handle != nullptr,
              static_cast<unsigned>(GetLastError()));
  return 0;
}

int Create(const char* folder, const char* name) {
  absl::SetFlag(&FLAGS_service_state_folder, folder);
  char byte = 'r';
  if (::write(4, &byte, 1) != 1) return 2;
  while (::read(3, &byte, 1) > 0) {
  }
  const SC_HANDLE manager =
      OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  const std::u16string wide(name, name + std::char_traits<char>::length(name));
  const SC_HANDLE service = CreateServiceW(
      manager, wide.c_str(), nullptr, SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
      u"/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) {
    std::printf("error %u\n", static_cast<unsigned>(GetLastError()));
  } else {
    std::printf("ok\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "service" && argc >= 3) {
    log_path = argv[2];
    if (argc >= 4 && !absl::SimpleAtoi(argv[3], &accepted)) return 5;
    return Dispatch(ServiceMain);
  }
  if (mode == "pending" && argc == 3) {
    log_path = argv[2];
    return Dispatch(StayPending);
  }
  if (mode == "return-early") return Dispatch(ReturnEarly);
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "hang") {
    for (;;) ::pause();
  }
  if (mode == "outside") return Outside();
  if (mode == "create" && argc == 4) return Create(argv[2], argv[3]);
  return 5;
}
