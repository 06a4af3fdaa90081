// The service runner and the five service pass-throughs through the built
// libraries, with real service processes: the host stand-in started by the
// service manager runs ffi_RunAsService.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "absl/flags/reflection.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winsvc.h"
#include "tests/bridge/native_library.h"
#include "tests/support/fake_dart_host.h"

namespace kest::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests create their service under this name, as both service and display name. A second
// create with it inside one test therefore collides on purpose, as the tests for deletion and for
// bad arguments expect.
constexpr char16_t kServiceNameWide[] = u"Kest Arcade Services";

// The service calls as the built library exports them, so that a test goes through the wrappers
// and not straight to the functions of winsvc.h. A failure of one of these is read with
// get_last_error; a failure of a function the test calls directly, such as OpenServiceW, is read
// with GetLastError.
struct ServiceExports {
  DWORD (*get_last_error)();
  SC_HANDLE (*create_service)(SC_HANDLE, const WCHAR*, const WCHAR*, DWORD,
                              DWORD, DWORD, DWORD, const WCHAR*, const WCHAR*,
                              DWORD*, const WCHAR*, const WCHAR*,
                              const WCHAR*);
  BOOL (*start_service)(SC_HANDLE, DWORD, const WCHAR**);
  BOOL (*delete_service)(SC_HANDLE);
  BOOL (*control_service)(SC_HANDLE, DWORD, SERVICE_STATUS*);
  BOOL (*query_service_status)(SC_HANDLE, SC_STATUS_TYPE, BYTE*, DWORD,
                               DWORD*);
  bool (*run_as_service)();

  // Looks the exports up once, on first use, and shares the table for the rest of the process. The
  // pointers have no initial values, so a new field needs its own Bind line here before anything
  // may call it.
  static const ServiceExports& Get() {
    static const ServiceExports exports = [] {
      const NativeLibrary& library = NativeLibrary::Get();
      ServiceExports e;
      library.Bind(e.get_last_error, "ff_GetLastError");
      library.Bind(e.create_service, "ffi_CreateServiceW");
      library.Bind(e.start_service, "ffi_StartServiceW");
      library.Bind(e.delete_service, "ffi_DeleteService");
      library.Bind(e.control_service, "ffi_ControlService");
      library.Bind(e.query_service_status, "ffi_QueryServiceStatusEx");
      library.Bind(e.run_as_service, "ffi_RunAsService");
      return e;
    }();
    return exports;
  }
};

// Turns each byte into one UTF-16 unit without decoding, so the text must be ASCII. A two-byte
// UTF-8 character would come out as two units.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// A file that is missing or empty gives an empty string, not an error, so the failure shows in the
// caller's expectation.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts lines that begin with the prefix; a match further along a line does not count. Text
// ending in a newline yields one last empty piece, which matches only an empty prefix.
int CountLines(const std::string& text, absl::string_view prefix) {
  int count = 0;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    if (absl::StartsWith(line, prefix)) ++count;
  }
  return count;
}

// Blocks until the process `pid` has ended (true) or 30 seconds passed.
bool WaitForExit(DWORD pid) {
  // A pidfd becomes readable when its process ends, and unlike waitpid this also works for a
  // process that is not a child of this one. Once open, it stays tied to that process even if the
  // number is used again.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means the process is already gone, which is the result wanted. Other errors say nothing
  // about the process and count as failure.
  if (pidfd < 0) return errno == ESRCH;
  pollfd entry = {pidfd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, 30000);
  ::close(pidfd);
  // poll gives 1 once the process has ended, 0 after the 30 seconds and -1 on an error, so the
  // last two both return false.
  return ready == 1;
}

// Expected statuses and those from History() are both built here, so they can be compared as
// strings. The numbers are decimal: a running service that accepts stop (1) and session change
// (128) reads "4 0 0 0 129".
std::string StatusText(DWORD state, DWORD check_point, DWORD wait_hint,
                       DWORD exit_code, DWORD accepted) {
  return absl::StrCat(state, " ", check_point, " ", wait_hint, " ", exit_code,
                      " ", accepted);
}

// Gives a test its own service state folder and an open manager handle. Services made through
// CreateService() are remembered, so that TearDown can end their processes and close their handles
// whatever point the test reached.
class ServiceRunnerExportsTest : public win32::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The flag must be set before the manager is opened below, so that the test works on records
    // in its own temporary folder. AHalfWrittenRecordIsReportedNotRecreated looks for its record
    // in this same "state" folder.
    absl::CommandLineFlag* flag =
        absl::FindCommandLineFlag("service_state_folder");
    ASSERT_NE(flag, nullptr);
    std::string error;
    ASSERT_TRUE(flag->ParseFrom(folder_.Child("state"), &error)) << error;
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr) << GetLastError();
  }

  void TearDown() override {
    // A test that failed half-way leaves no service process behind.
    for (SC_HANDLE handle : handles_) {
      SERVICE_STATUS_PROCESS status = {};
      DWORD needed = 0;
      // The query may fail here, as for a service already deleted or one with a damaged record;
      // then there is nothing to kill and only the handle is closed. The check for process id 0
      // matters: kill with pid 0 would signal the test's own process group.
      if (lib().query_service_status(handle, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<BYTE*>(&status),
                                     sizeof(status), &needed) &&
          status.dwProcessId != 0) {
        ::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
      }
      CloseServiceHandle(handle);
    }
    if (manager_ != nullptr) CloseServiceHandle(manager_);
  }

  const ServiceExports& lib() const { return ServiceExports::Get(); }

  std::string OutputPath() const { return folder_.Child("service.out"); }
  // Does not wait for the file, unlike ChildOutput(), so tests call it after StopAndWaitExit(),
  // when the host can add no more lines.
  std::string Output() const { return ReadText(OutputPath()); }

  // The host stand-in, run as the service, writing its lines to
  // OutputPath().
  std::string HostCommandLine() const {
    // Each argument is quoted as a whole, option name included, so that a path with a space in it
    // stays one argument.
    return absl::StrCat("\"", KEST_HOST_PATH, "\" \"--library=",
                        KEST_NATIVE_PATH,
                        "\" --steps=run-as-service \"--output=", OutputPath(),
                        "\"");
  }

  SC_HANDLE CreateHostService() { return CreateService(HostCommandLine()); }

  // The tests' service program, making the calls `failures` ("CALL:ERROR")
  // fail; it writes ChildOutputPath() once ffi_RunAsService has returned.
  SC_HANDLE CreateChildService(const std::string& failures = "") {
    // The failures stand outside the quotes, so several separated by spaces become separate
    // arguments. The child splits each at the colon and exits with 2, writing no output, if one is
    // malformed.
    return CreateService(absl::StrCat("\"", KEST_SERVICE_CHILD_PATH, "\" \"",
                                      ChildOutputPath(), "\" ", failures));
  }
  std::string ChildOutputPath() const { return folder_.Child("child.out"); }

  // The lines of the child's output, once it is there (30 seconds at most).
  std::vector<std::string> ChildOutput() const {
    const absl::Time deadline = absl::Now() + absl::Seconds(30);
    // Waiting for the file to exist is enough, because the child writes a ".partial" file and
    // renames it when complete. If the child never gets that far, the wait runs out and the result
    // is an empty list, which fails the caller's matcher.
    while (::access(ChildOutputPath().c_str(), F_OK) != 0 &&
           absl::Now() < deadline) {
      absl::SleepFor(absl::Milliseconds(1));
    }
    return absl::StrSplit(ReadText(ChildOutputPath()), '\n',
                          absl::SkipEmpty());
  }

  // Registers the command line as a demand-start service with its own process. The handle belongs
  // to the fixture, which closes it in TearDown, so a test must not close it too. On failure the
  // result is null and callers have to check it.
  SC_HANDLE CreateService(const std::string& command_line) {
    const std::u16string name = kServiceNameWide;
    const std::u16string binary = Wide(command_line);
    SC_HANDLE service = lib().create_service(
        manager_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
        binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(service, nullptr) << lib().get_last_error();
    if (service != nullptr) handles_.push_back(service);
    return service;
  }

  // A failed query is recorded but does not end the test; the caller then gets an all-zero status,
  // whose state 0 matches no service state.
  SERVICE_STATUS_PROCESS Query(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    EXPECT_TRUE(lib().query_service_status(
        service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
        sizeof(status), &needed))
        << lib().get_last_error();
    return status;
  }

  // Waits (30 seconds at most) until the service's state is `state`.
  bool WaitForState(SC_HANDLE service, DWORD state) {
    const bool reached = kest_WaitForServiceState(service, state, 30000);
    EXPECT_TRUE(reached) << "state " << state << ": " << GetLastError();
    return reached;
  }

  // The statuses the service published since its latest start, as
  // "STATE CHECK_POINT WAIT_HINT EXIT_CODE ACCEPTED".
  std::vector<std::string> History(SC_HANDLE service) {
    // Room for 64 statuses; the longest run expected in these tests publishes five. Their order is
    // kept, since the tests compare the whole sequence.
    SERVICE_STATUS statuses[64];
    DWORD count = 0;
    EXPECT_TRUE(kest_GetServiceStatusHistory(service, statuses, 64, &count))
        << GetLastError();
    std::vector<std::string> lines;
    for (DWORD i = 0; i < count; ++i) {
      const SERVICE_STATUS& s = statuses[i];
      lines.push_back(StatusText(s.dwCurrentState, s.dwCheckPoint,
                                 s.dwWaitHint, s.dwWin32ExitCode,
                                 s.dwControlsAccepted));
    }
    return lines;
  }

  // Starts the service and waits until it runs; its process id.
  DWORD StartAndWaitRunning(SC_HANDLE service) {
    EXPECT_TRUE(lib().start_service(service, 0, nullptr))
        << lib().get_last_error();
    WaitForState(service, SERVICE_RUNNING);
    // The id is read only after the service was seen running, because WaitForExit() needs the
    // process of this very start.
    const DWORD pid = Query(service).dwProcessId;
    EXPECT_NE(pid, 0u);
    return pid;
  }

  // Stops the service and waits for its process to end.
  void StopAndWaitExit(SC_HANDLE service, DWORD pid) {
    SERVICE_STATUS status = {};
    ASSERT_TRUE(lib().control_service(service, SERVICE_CONTROL_STOP, &status))
        << lib().get_last_error();
    // Waits for the process and not just for the stopped state: the service program still writes
    // output after ffi_RunAsService has returned, which follows the stop. A failed ASSERT here
    // leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(WaitForExit(pid));
  }

  SC_HANDLE manager_ = nullptr;
  std::vector<SC_HANDLE> handles_;
};

TEST_F(ServiceRunnerExportsTest, LogonAndLogoffReachTheHostOtherSessionEventsDoNot) {
  SC_HANDLE service = CreateHostService();
  ASSERT_NE(service, nullptr);
  const DWORD pid = StartAndWaitRunning(service);
  // Every session event the system sends; each is answered NO_ERROR.
  for (DWORD event = WTS_CONSOLE_CONNECT; event <= WTS_SESSION_TERMINATE;
       ++event) {
    EXPECT_TRUE(kest_DeliverSessionChange(service, event, 3))
        << "event " << event << ": " << GetLastError();
  }
  StopAndWaitExit(service, pid);
  const std::string output = Output();
  // The loop delivers events 1 to 11, and only logon (5) and logoff (6) are to reach the host,
  // hence two lines. Counting after the process has ended means that no late line can be missed.
  EXPECT_EQ(CountLines(output, "host: event: active sessions changed on "), 2)
      << output;
  // On the thread that called ffi_RunAsService.
  EXPECT_THAT(output, Not(HasSubstr("(not the host's main thread)")));
  EXPECT_THAT(output, HasSubstr("host: ffi_RunAsService returned true\n"));
}

TEST_F(ServiceRunnerExportsTest, ControlsAreRefusedByTheManagerOrAnsweredByTheHandler) {
  SC_HANDLE service = CreateHostService();
  ASSERT_NE(service, nullptr);
  const DWORD pid = StartAndWaitRunning(service);
  struct Case {
    DWORD control;
    BOOL result;
    DWORD error;
  };
  const Case cases[] = {
      {SERVICE_CONTROL_INTERROGATE, TRUE, NO_ERROR},
      // Not accepted (the service accepts stop and session change only).
      {SERVICE_CONTROL_PAUSE, FALSE, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_CONTROL_PARAMCHANGE, FALSE, ERROR_INVALID_SERVICE_CONTROL},
      // User-defined controls reach the handler, which does not know them.
      {128, FALSE, ERROR_CALL_NOT_IMPLEMENTED},
      {200, FALSE, ERROR_CALL_NOT_IMPLEMENTED},
      {255, FALSE, ERROR_CALL_NOT_IMPLEMENTED},
      // Outside the documented range.
      {256, FALSE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SERVICE_STATUS status = {};
    EXPECT_EQ(lib().control_service(service, c.control, &status), c.result)
        << c.control;
    // The slot is checked after the successful interrogate as well, so success has to leave
    // NO_ERROR there. The cases 255 and 256 sit on either side of the limit: the first gets the
    // handler's answer, the second is refused for its number.
    EXPECT_EQ(lib().get_last_error(), c.error) << c.control;
  }
  // Nothing changed.
  const SERVICE_STATUS_PROCESS status = Query(service);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwControlsAccepted,
            SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE);
  // The same process id shows that the refused controls did not make the service restart.
  EXPECT_EQ(status.dwProcessId, pid);
  StopAndWaitExit(service, pid);
  // Not running any more.
  SERVICE_STATUS stopped = {};
  EXPECT_FALSE(lib().control_service(service, SERVICE_CONTROL_INTERROGATE,
                                     &stopped));
  EXPECT_EQ(lib().get_last_error(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceRunnerExportsTest, DeletingARunningServiceRemovesItOnceStopped) {
  SC_HANDLE service = CreateHostService();
  ASSERT_NE(service, nullptr);
  const DWORD pid = StartAndWaitRunning(service);
  EXPECT_TRUE(lib().delete_service(service)) << lib().get_last_error();
  EXPECT_FALSE(lib().delete_service(service));
  EXPECT_EQ(lib().get_last_error(), ERROR_SERVICE_MARKED_FOR_DELETE);
  // Still running, and its name is not free yet.
  EXPECT_EQ(Query(service).dwCurrentState, SERVICE_RUNNING);
  const std::u16string binary = Wide(HostCommandLine());
  // Called directly because CreateService() would record the expected null as a failure. The error
  // has to be "marked for delete", not "exists", while the old process still runs.
  EXPECT_EQ(lib().create_service(manager_, kServiceNameWide, kServiceNameWide,
                                 SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 binary.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
            nullptr);
  EXPECT_EQ(lib().get_last_error(), ERROR_SERVICE_MARKED_FOR_DELETE);
  StopAndWaitExit(service, pid);
  // The result is not checked, since the lookup below decides. The test's own handle is still open
  // at this point, so the service has to disappear on stopping even while a handle to it remains.
  kest_WaitForServiceState(service, SERVICE_STOPPED, 30000);
  EXPECT_EQ(OpenServiceW(manager_, kServiceNameWide, SERVICE_ALL_ACCESS),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceRunnerExportsTest, AKilledServiceShowsAsStopped) {
  SC_HANDLE service = CreateHostService();
  ASSERT_NE(service, nullptr);
  const DWORD pid = StartAndWaitRunning(service);
  // SIGKILL cannot be caught, so the process gets no chance to publish a stopped status. The query
  // right after its exit must still show stopped, with no process id.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(WaitForExit(pid));
  const SERVICE_STATUS_PROCESS status = Query(service);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwCheckPoint, 0u);
  EXPECT_EQ(status.dwProcessId, 0u);
  // It can run again.
  const DWORD second = StartAndWaitRunning(service);
  EXPECT_NE(second, pid);
  StopAndWaitExit(service, second);
}

// Start-pending is expected with no accepted controls; the statuses after it carry this mask, the
// stopped one included.
constexpr DWORD kAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE;

// A start followed at once by a stop, twice: each run's process starts its
// check points at 1.
TEST_F(ServiceRunnerExportsTest, StartAndStopReportTheSequenceWithCheckPointsAndWaitHints) {
  SC_HANDLE service = CreateHostService();
  ASSERT_NE(service, nullptr);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    const DWORD pid = StartAndWaitRunning(service);
    StopAndWaitExit(service, pid);
    // The history covers only the latest start, so the second run is compared with the same four
    // or five statuses as the first and not with both runs together.
    const std::vector<std::string> history = History(service);
    const std::string start_pending =
        StatusText(SERVICE_START_PENDING, 1, 30000, 0, 0);
    const std::string running = StatusText(SERVICE_RUNNING, 0, 0, 0, kAccepted);
    const std::string stop_pending =
        StatusText(SERVICE_STOP_PENDING, 1, 30000, 0, kAccepted);
    const std::string stopped = StatusText(SERVICE_STOPPED, 0, 0, 0, kAccepted);
    // Then the handler's second report, or the service main's "stopped" if
    // it was faster (the handler's "stopped" after it is refused).
    EXPECT_THAT(
        history,
        ::testing::AnyOf(
            ElementsAre(start_pending, running, stop_pending,
                        StatusText(SERVICE_STOP_PENDING, 2, 0, 0, kAccepted),
                        stopped),
            ElementsAre(start_pending, running, stop_pending, stopped)));
    const SERVICE_STATUS_PROCESS status = Query(service);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
  }
  // Both runs write to the one OutputPath(), so finding two lines also relies on the second run
  // adding to the file and not replacing it.
  EXPECT_EQ(CountLines(Output(), "host: ffi_RunAsService returned true"), 2);
}

// The stop event cannot be made: the service stops with that error.
TEST_F(ServiceRunnerExportsTest, AFailedStopEventStopsTheServiceWithItsError) {
  SC_HANDLE service = CreateChildService("CreateEventA:8");
  ASSERT_NE(service, nullptr);
  // StartAndWaitRunning() would not do here, because this service goes from start-pending straight
  // to stopped. Reading the child's output next also serves as the wait: it appears only after
  // ffi_RunAsService has returned, so the history is complete by then.
  ASSERT_TRUE(lib().start_service(service, 0, nullptr))
      << lib().get_last_error();
  EXPECT_THAT(ChildOutput(), Contains("returned true"));
  EXPECT_THAT(History(service),
              ElementsAre(StatusText(SERVICE_START_PENDING, 1, 30000, 0, 0),
                          StatusText(SERVICE_STOPPED, 0, 0, 8, kAccepted)));
  const SERVICE_STATUS_PROCESS status = Query(service);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 8u);
}

// The handler registration fails on the service-main thread: event 49 with
// its error and no status at all; the dispatcher records the service
// stopped and returns, so ffi_RunAsService returns true.
TEST_F(ServiceRunnerExportsTest, AFailedHandlerRegistrationSendsEvent49AndReturns) {
  SC_HANDLE service =
      CreateChildService("RegisterServiceCtrlHandlerExA:1083");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(lib().start_service(service, 0, nullptr))
      << lib().get_last_error();
  const std::vector<std::string> lines = ChildOutput();
  // Contains compares whole lines, and the child adds " text" to an event that carries text, so
  // this also proves that event 49 came without any.
  EXPECT_THAT(lines, Contains("event 49 1083"));
  EXPECT_THAT(lines,
              Contains("log WARNING: RegisterServiceCtrlHandler returned null "
                       "handle: 1083"));
  EXPECT_THAT(lines, Contains("returned true"));
  // The history lists only what the service itself published. It stays empty although the query
  // below finds the service stopped, since that state was recorded by the dispatcher.
  EXPECT_THAT(History(service), ::testing::IsEmpty());
  EXPECT_EQ(Query(service).dwCurrentState, SERVICE_STOPPED);
}

// Bad arguments reach the manager unchanged, and its error reaches the slot.
TEST_F(ServiceRunnerExportsTest, BadArgumentsLeaveTheManagersErrorInTheSlot) {
  const std::u16string binary = Wide(HostCommandLine());
  // A null manager stands for the fixture's own handle, so this helper cannot try a null one. Its
  // result is not kept for TearDown, which is fine only while each call is expected to fail.
  auto create = [&](const WCHAR* name, const WCHAR* path,
                    SC_HANDLE manager = nullptr) {
    return lib().create_service(manager == nullptr ? manager_ : manager, name,
                                name, SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                SERVICE_ERROR_NORMAL, path, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
  };
  struct Case {
    const char* what;
    const WCHAR* name;
    const WCHAR* path;
    DWORD error;
  };
  const Case cases[] = {
      {"null name", nullptr, binary.c_str(), ERROR_INVALID_NAME},
      {"empty name", u"", binary.c_str(), ERROR_INVALID_NAME},
      {"null binary path", kServiceNameWide, nullptr, ERROR_INVALID_PARAMETER},
      {"empty binary path", kServiceNameWide, u"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(create(c.name, c.path), nullptr) << c.what;
    EXPECT_EQ(lib().get_last_error(), c.error) << c.what;
  }
  // This comes after the failed creates on purpose: had one of those with the valid name left a
  // record behind, this create would fail.
  SC_HANDLE service = CreateHostService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(create(kServiceNameWide, binary.c_str()), nullptr);
  EXPECT_EQ(lib().get_last_error(), ERROR_SERVICE_EXISTS);

  // Every call on a handle that was closed, or never was one.
  SC_HANDLE closed = OpenServiceW(manager_, kServiceNameWide, SERVICE_ALL_ACCESS);
  ASSERT_NE(closed, nullptr);
  // This is a second handle to the same service, so closing it leaves `service` usable for the
  // checks at the end.
  ASSERT_TRUE(CloseServiceHandle(closed));
  for (SC_HANDLE bad : {closed, reinterpret_cast<SC_HANDLE>(0x1234)}) {
    SERVICE_STATUS status = {};
    SERVICE_STATUS_PROCESS process = {};
    DWORD needed = 0;
    EXPECT_FALSE(lib().start_service(bad, 0, nullptr));
    EXPECT_EQ(lib().get_last_error(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(lib().control_service(bad, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(lib().get_last_error(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(lib().query_service_status(bad, SC_STATUS_PROCESS_INFO,
                                            reinterpret_cast<BYTE*>(&process),
                                            sizeof(process), &needed));
    EXPECT_EQ(lib().get_last_error(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(lib().delete_service(bad));
    EXPECT_EQ(lib().get_last_error(), ERROR_INVALID_HANDLE);
    // "Other" is an unused name and the path is valid, which leaves the handle as the only reason
    // to fail.
    EXPECT_EQ(create(u"Other", binary.c_str(), bad), nullptr);
    EXPECT_EQ(lib().get_last_error(), ERROR_INVALID_HANDLE);
  }

  // A buffer one byte short gives the size needed; not running is 1062.
  SERVICE_STATUS_PROCESS process = {};
  DWORD needed = 0;
  EXPECT_FALSE(lib().query_service_status(service, SC_STATUS_PROCESS_INFO,
                                          reinterpret_cast<BYTE*>(&process),
                                          sizeof(process) - 1, &needed));
  EXPECT_EQ(lib().get_last_error(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
  SERVICE_STATUS status = {};
  EXPECT_FALSE(lib().control_service(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(lib().get_last_error(), ERROR_SERVICE_NOT_ACTIVE);
}

// A record cut short (as by a crash while it was written): the wrappers
// report the manager's error, and the record is left for someone to look at.
TEST_F(ServiceRunnerExportsTest, AHalfWrittenRecordIsReportedNotRecreated) {
  SC_HANDLE service = CreateHostService();
  ASSERT_NE(service, nullptr);
  std::string record;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder_.Child("state"))) {
    if (entry.path().extension() == ".service") record = entry.path();
  }
  ASSERT_FALSE(record.empty());
  const std::string whole = ReadText(record);
  // Half the size, rounded down, is shorter than any record that is not empty: 101 bytes would
  // leave 50.
  const std::string half = whole.substr(0, whole.size() / 2);
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file, so the calls below see the shortened record.
  std::ofstream(record, std::ios::trunc | std::ios::binary) << half;

  const std::u16string binary = Wide(HostCommandLine());
  EXPECT_EQ(lib().create_service(manager_, kServiceNameWide, kServiceNameWide,
                                 SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 binary.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
            nullptr);
  EXPECT_EQ(lib().get_last_error(), ERROR_FILE_CORRUPT);
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  EXPECT_FALSE(lib().query_service_status(service, SC_STATUS_PROCESS_INFO,
                                          reinterpret_cast<BYTE*>(&status),
                                          sizeof(status), &needed));
  EXPECT_EQ(lib().get_last_error(), ERROR_FILE_CORRUPT);
  EXPECT_FALSE(lib().start_service(service, 0, nullptr));
  EXPECT_EQ(lib().get_last_error(), ERROR_FILE_CORRUPT);
  // Exactly the same bytes as before show that none of the failed calls repaired, replaced or
  // removed the record.
  EXPECT_EQ(ReadText(record), half);
}

// Needs no fixture, since no service is created. ffi_RunAsService runs in the test process itself,
// which no service manager started, so the dispatcher has nothing to connect to and fails with
// 1063.
TEST(RunAsServiceTest, WithoutTheManagerReturnsFalseAndSendsEvent48) {
  const NativeLibrary& library = NativeLibrary::Get();
  FakeDartHost& host = FakeDartHost::Get();
  host.SetFreeFunction(library.free_handle);
  library.register_dart_interop(FakeDartHost::event_function(),
                                FakeDartHost::log_function(),
                                FakeDartHost::sessions_changed_function());
  // The fake host is one object shared by the whole process. Clearing it just before the call
  // makes the count of exactly one event below refer to this call alone.
  host.Reset();
  EXPECT_FALSE(ServiceExports::Get().run_as_service());
  std::vector<HostEvent> events = host.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 48);
  EXPECT_TRUE(events[0].has_value);
  EXPECT_EQ(events[0].value, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_FALSE(events[0].has_text);
  EXPECT_THAT(host.line_texts(),
              Contains("WARNING: StartServiceCtrlDispatcher returned error: "
                       "1063"));
  EXPECT_EQ(host.sessions_changed_count(), 0);
}

}  // namespace
}  // namespace kest::testing
