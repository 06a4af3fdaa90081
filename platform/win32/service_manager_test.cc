// The service control manager against real service processes (the test
// program beside this test) over records in a temporary state folder:
// starts and stops, controls and their errors, session changes, failed and
// timed-out starts, a killed service, deletion, damaged records, bad
// handles and input, and two processes creating one service at once.
#include "platform/win32/winsvc.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/service_flags.h"
#include "platform/win32/testing/temp_folder.h"

// Exercises the service calls end to end: a test creates a record whose command line is the test
// program plus a mode word, starts it as a real process, and compares return values, GetLastError
// and the log the program writes. A shared fixture points the state folder flag at a temporary
// directory, opens a manager handle with full access, and remembers service handles so that
// teardown can stop or kill what still runs. The flags belong to the whole process, so the fixture
// saves and restores them. GetLastError has to be read straight after the call under test, before
// another call can replace it. One last test, outside the fixture, looks the calls up by name in
// the loaded shared library.
extern char** environ;

namespace {

using ::testing::HasSubstr;

// Each byte becomes one UTF-16 unit, so "exit 7" gives six units. Nothing is decoded, so a UTF-8
// sequence passed here would come out as several wrong units.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());  // ASCII only
}

// Binary mode keeps the bytes exact, which the damaged record test needs to compare a file with
// what it wrote. A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns the manager handle and the service handles in services_ for the length of one test. Tests
// may change the start timeout flag freely, because TearDown puts the old value back.
class ServiceManagerTest : public kest::win32::testing::TempFolderTest {
 protected:
  // The old flag values are saved before anything is changed, because GoogleTest runs TearDown
  // even when the assertion here fails. The folder flag is set before the manager is opened, so
  // that no call works on records outside the temporary folder.
  void SetUp() override {
    TempFolderTest::SetUp();
    saved_folder_ = absl::GetFlag(FLAGS_service_state_folder);
    saved_timeout_ = absl::GetFlag(FLAGS_service_start_timeout_ms);
    absl::SetFlag(&FLAGS_service_state_folder, folder_.Child("state"));
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr) << GetLastError();
  }

  // Stopping comes before closing because StopIfRunning needs open handles. The flags go back
  // last, so the stops still work on this test's records and keep a timeout the test has
  // shortened. Handles to deleted services may be in the list: their stop and query simply fail.
  void TearDown() override {
    for (SC_HANDLE service : services_) StopIfRunning(service);
    for (SC_HANDLE service : services_) CloseServiceHandle(service);
    CloseServiceHandle(manager_);
    absl::SetFlag(&FLAGS_service_state_folder, saved_folder_);
    absl::SetFlag(&FLAGS_service_start_timeout_ms, saved_timeout_);
  }

  std::string StateFolder() const { return folder_.Child("state"); }
  std::string LogPath() const { return folder_.Child("service.log"); }

  // The test program with `arguments`, as a command line.
  static std::u16string Program(const std::string& arguments) {
    return Wide(absl::StrCat(KEST_SERVICE_TEST_PROGRAM, " ", arguments));
  }

  // On failure this returns null and leaves GetLastError for the caller, and nothing is added to
  // services_. The service is demand-start, so a test has to call StartServiceW itself.
  SC_HANDLE Create(const std::u16string& name, const std::u16string& command) {
    const SC_HANDLE service = CreateServiceW(
        manager_, name.c_str(), nullptr, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
        command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service != nullptr) services_.push_back(service);
    return service;
  }

  // The name is fixed, so a second call in one test would collide with the first record while that
  // still exists. The checks are EXPECT because ASSERT macros cannot be used in a function that
  // returns a value.
  SC_HANDLE CreateRunning(const std::string& arguments) {
    const SC_HANDLE service = Create(u"Runner", Program(arguments));
    EXPECT_NE(service, nullptr) << GetLastError();
    EXPECT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitForState(service, SERVICE_RUNNING));
    return service;
  }

  // The status, or nullopt with the query's error in `*error`.
  static std::optional<SERVICE_STATUS_PROCESS> Status(SC_HANDLE service,
                                                      DWORD* error = nullptr) {
    // A failed query becomes nullopt, and its error is copied out at once, so a later call cannot
    // overwrite it before the test looks.
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &needed)) {
      if (error != nullptr) *error = GetLastError();
      return std::nullopt;
    }
    return status;
  }

  // The 60 seconds only bound a hang; a wait that succeeds ends when the state is seen. False can
  // also mean that the service was deleted meanwhile, so a test that cares must read GetLastError.
  static bool WaitForState(SC_HANDLE service, DWORD state) {
    return kest_WaitForServiceState(service, state, 60000);
  }

  // Stops a running service, and kills one that cannot take the stop.
  void StopIfRunning(SC_HANDLE service) {
    // The process id, not the control's result, decides whether to kill. A stopped service refuses
    // the control but has process id 0, so nothing more happens. A start-pending one also refuses
    // it, yet still has a process, which is then killed.
    SERVICE_STATUS status;
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      WaitForState(service, SERVICE_STOPPED);
    }
    const std::optional<SERVICE_STATUS_PROCESS> left = Status(service);
    if (left && left->dwProcessId != 0) {
      KillAndWait(static_cast<pid_t>(left->dwProcessId));
      // Recorded before the folder goes (this process's wait records it too).
      WaitForState(service, SERVICE_STOPPED);
    }
  }

  // The pidfd is opened before the signal, so the wait refers to this very process even if its
  // number is reused. Polling reports the end without collecting the exit status, which stays
  // available to the manager. A failed ASSERT here leaves only this function, not the calling
  // test.
  static void KillAndWait(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    pollfd ended = {pidfd, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 60000), 1);
    ::close(pidfd);
  }

  SC_HANDLE manager_ = nullptr;
  // TearDown uses and closes these handles, so a test that closes one itself must first take it
  // out of the list.
  std::vector<SC_HANDLE> services_;

 private:
  std::string saved_folder_;
  int32_t saved_timeout_ = 0;
};

// The second pass shows that a finished run leaves the record startable and that the status
// history begins afresh: the count is 4 again, not 8.
TEST_F(ServiceManagerTest, StartsRunsAndStopsAServiceTwice) {
  const SC_HANDLE service =
      Create(u"Runner", Program(absl::StrCat("service ", LogPath())));
  ASSERT_NE(service, nullptr) << GetLastError();
  const std::optional<SERVICE_STATUS_PROCESS> created = Status(service);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(created->dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(created->dwProcessId, 0u);

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // The service main also gets the service name in front, so it logs a count of 3. The space in
    // the second string must not split it, or the count would be 4.
    LPCWSTR arguments[] = {u"alpha", u"beta gamma"};
    ASSERT_TRUE(StartServiceW(service, 2, arguments)) << GetLastError();
    ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
    const std::optional<SERVICE_STATUS_PROCESS> running = Status(service);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->dwControlsAccepted,
              SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE);
    EXPECT_EQ(running->dwCheckPoint, 0u);
    ASSERT_NE(running->dwProcessId, 0u);
    // Taken while the service runs, because the record shows process id 0 once it has stopped and
    // the number could then belong to another process.
    const int process = static_cast<int>(
        ::syscall(SYS_pidfd_open, static_cast<pid_t>(running->dwProcessId), 0));
    ASSERT_GE(process, 0);
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    SERVICE_STATUS status = {};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status))
        << GetLastError();
    // Both states are right: the service may reach stopped before the control call returns its
    // status, or still be on the way there.
    EXPECT_THAT(status.dwCurrentState,
                ::testing::AnyOf(SERVICE_STOP_PENDING, SERVICE_STOPPED));
    ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
    const std::optional<SERVICE_STATUS_PROCESS> stopped = Status(service);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->dwWin32ExitCode, NO_ERROR);
    EXPECT_EQ(stopped->dwProcessId, 0u);
    // Stopped is a reported state, not the end of the process: the program still tries one more
    // report afterwards and logs its refusal.
    pollfd ended = {process, POLLIN, 0};  // its log is complete once it ends
    EXPECT_EQ(::poll(&ended, 1, 60000), 1);
    ::close(process);

    // Every status the run published, in order.
    SERVICE_STATUS history[8];
    DWORD count = 0;
    // Room for one entry is too little, but the call still sets the count to the 4 entries needed,
    // so a caller can size its array and ask again.
    EXPECT_FALSE(kest_GetServiceStatusHistory(service, history, 1, &count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(count, 4u);
    ASSERT_TRUE(kest_GetServiceStatusHistory(service, history, 8, &count));
    const DWORD accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE;
    // The columns are type, state, accepted controls, the two exit codes, checkpoint and wait hint
    // in milliseconds. Controls are accepted from running onwards, and the mask stays in the
    // stopped entry.
    const SERVICE_STATUS expected[] = {
        {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 1, 30000},
        {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, accepted, 0, 0, 0, 0},
        {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, accepted, 0, 0, 1,
         30000},
        {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, accepted, 0, 0, 0, 0},
    };
    ASSERT_EQ(count, 4u);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // SERVICE_STATUS is seven DWORDs with no padding, so comparing the raw bytes compares
      // exactly the fields.
      EXPECT_EQ(std::memcmp(&history[i], &expected[i], sizeof(SERVICE_STATUS)),
                0)
          << history[i].dwCurrentState << " " << history[i].dwCheckPoint;
    }
  }
  // Nothing starts the service again, so this wait can only run out. The 20 ms keep the test short
  // while still telling a timeout from other failures.
  EXPECT_FALSE(kest_WaitForServiceState(service, SERVICE_RUNNING, 20));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  // The service main had the service name and the start's arguments; its
  // report after stopped was refused (the history above ends stopped).
  const std::string log = ReadFile(LogPath());
  EXPECT_THAT(log, HasSubstr("main 3 Runner alpha beta gamma\n"));
  // Error 6 is ERROR_INVALID_HANDLE: the status handle no longer works once the service has
  // reported stopped.
  EXPECT_THAT(log, HasSubstr("SetServiceStatus error 6\n"));
}

TEST_F(ServiceManagerTest, DeliversControlsTheServiceAccepts) {
  const SC_HANDLE service =
      CreateRunning(absl::StrCat("service ", LogPath()));
  struct Case {
    DWORD control;
    DWORD error;  // NO_ERROR: delivered and answered NO_ERROR
  };
  // The handler's own result becomes the last error, as for 201. The pause, continue, parameter
  // and network codes are valid but not in this service's accepted mask, so they give
  // ERROR_INVALID_SERVICE_CONTROL. Shutdown and session change may not be sent through
  // ControlService at all. User-defined codes run from 128 to 255, so 127 and 256 lie just
  // outside.
  const Case cases[] = {
      {SERVICE_CONTROL_INTERROGATE, NO_ERROR},
      {200, NO_ERROR},                      // user-defined, handled
      {201, ERROR_CALL_NOT_IMPLEMENTED},    // user-defined, the handler's 120
      {255, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_PAUSE, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_CONTROL_CONTINUE, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_CONTROL_PARAMCHANGE, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_CONTROL_NETBINDADD, ERROR_INVALID_SERVICE_CONTROL},
      {0, ERROR_INVALID_PARAMETER},
      {SERVICE_CONTROL_SHUTDOWN, ERROR_INVALID_PARAMETER},
      {SERVICE_CONTROL_SESSIONCHANGE, ERROR_INVALID_PARAMETER},
      {127, ERROR_INVALID_PARAMETER},
      {256, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    SERVICE_STATUS status = {};
    // The odd value shows that a successful control sets the last error to NO_ERROR instead of
    // leaving it alone.
    SetLastError(12345);
    EXPECT_EQ(ControlService(service, c.control, &status), c.error == NO_ERROR);
    EXPECT_EQ(GetLastError(), c.error);
    // A control refused or failed by the service still fills in the current status; only an
    // invalid code makes no such promise here.
    if (c.error != ERROR_INVALID_PARAMETER) {
      EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    }
  }
  SERVICE_STATUS status;
  // Interrogate succeeded above, so the null status pointer alone causes this error.
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_INTERROGATE, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Session changes reach the handler with their event type and session.
  EXPECT_TRUE(kest_DeliverSessionChange(service, WTS_SESSION_LOGON, 7));
  EXPECT_TRUE(kest_DeliverSessionChange(service, WTS_SESSION_LOCK, 8));
  // The session events run from 1 to 11, so these are the nearest values outside the range.
  for (const DWORD bad_event : {0u, 12u}) {
    EXPECT_FALSE(kest_DeliverSessionChange(service, bad_event, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The service is still running here, so the test relies on the handler having logged a control
  // before the call that sent it returned.
  const std::string log = ReadFile(LogPath());
  // Control 14 is the session change, and event 5 is logon. Size 8 is the notification structure
  // the handler received: its own size field and the session id, four bytes each.
  EXPECT_THAT(log, HasSubstr("control 14 event 5 session 7 size 8\n"));
  EXPECT_THAT(log, HasSubstr("control 14 event 7 session 8 size 8\n"));
  EXPECT_THAT(log, HasSubstr("control 201 event 0 session 0 size 0\n"));
  // Control 2 is pause. The space after the digit keeps the lines for controls 200 and 201 from
  // matching.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("control 2 ")));  // refused

  StopIfRunning(service);
  // With no process to ask, even interrogate fails, but the status is still filled in from the
  // record.
  for (const DWORD control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE}) {
    EXPECT_FALSE(ControlService(service, control, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  }
  EXPECT_FALSE(kest_DeliverSessionChange(service, WTS_SESSION_LOGOFF, 7));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceManagerTest, HandlerThatDoesNotAnswerTimesOut) {
  const SC_HANDLE service =
      CreateRunning(absl::StrCat("service ", LogPath()));
  // Lowered only once the service is running, so its start has the normal time. The same flag
  // limits how long ControlService waits for the handler's answer, here to control 202.
  absl::SetFlag(&FLAGS_service_start_timeout_ms, 200);
  SERVICE_STATUS status = {};
  EXPECT_FALSE(ControlService(service, 202, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
}  // TearDown kills it: its dispatcher is stuck in the handler

TEST_F(ServiceManagerTest, RefusesSessionChangesAServiceDoesNotAccept) {
  // The extra argument is the accepted-controls mask the program reports, here stop alone; without
  // it the program accepts session changes too.
  const SC_HANDLE service = CreateRunning(
      absl::StrCat("service ", LogPath(), " ", SERVICE_ACCEPT_STOP));
  EXPECT_FALSE(kest_DeliverSessionChange(service, WTS_SESSION_LOGON, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  // The refusal comes before delivery, so the handler logs nothing.
  EXPECT_THAT(ReadFile(LogPath()), ::testing::Not(HasSubstr("control 14")));
}

TEST_F(ServiceManagerTest, KilledPendingServiceIsRecordedStopped) {
  const SC_HANDLE service =
      Create(u"Pending", Program(absl::StrCat("pending ", LogPath())));
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  SERVICE_STATUS status = {};
  // There is no wait before this: StartServiceW succeeds while the service is still start-pending.
  // In that state even interrogate is refused, though the status is filled in.
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

  const std::optional<SERVICE_STATUS_PROCESS> pending = Status(service);
  ASSERT_TRUE(pending);
  ASSERT_GT(pending->dwProcessId, 0u);
  KillAndWait(static_cast<pid_t>(pending->dwProcessId));

  // No wait for the stopped state is used, so this first query after the process ended must itself
  // notice the end and report it.
  const std::optional<SERVICE_STATUS_PROCESS> stopped = Status(service);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->dwCurrentState, SERVICE_STOPPED);
  // A process ended by a signal has the bare signal number as its exit code, 9 for SIGKILL.
  EXPECT_EQ(stopped->dwWin32ExitCode, static_cast<DWORD>(SIGKILL));
  EXPECT_EQ(stopped->dwProcessId, 0u);
  // And it starts again.
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
}

TEST_F(ServiceManagerTest, StartsThatFailAreRecordedStopped) {
  // The hanging program would otherwise hold the test for the full default timeout.
  absl::SetFlag(&FLAGS_service_start_timeout_ms, 300);
  struct Case {
    std::string arguments;
    DWORD start_error;
    DWORD exit_code;
  };
  // Both starts fail with the same error, and the recorded code tells them apart: a process that
  // ended leaves its own exit code, 7, while one that was still hanging has none, so the timeout
  // error is recorded instead.
  const Case cases[] = {
      {"exit 7", ERROR_SERVICE_REQUEST_TIMEOUT, 7},  // ended, never connected
      {"hang", ERROR_SERVICE_REQUEST_TIMEOUT, ERROR_SERVICE_REQUEST_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The arguments double as the service name, which gives each case its own record.
    const SC_HANDLE service = Create(Wide(c.arguments), Program(c.arguments));
    ASSERT_NE(service, nullptr) << GetLastError();
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), c.start_error);
    const std::optional<SERVICE_STATUS_PROCESS> status = Status(service);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status->dwWin32ExitCode, c.exit_code);
  }
  // Creation does not look for the program, so a missing one shows up only as an error of the
  // start.
  const SC_HANDLE missing = Create(u"Missing", u"/nonexistent/program");
  EXPECT_FALSE(StartServiceW(missing, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Status(missing)->dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ServiceManagerTest, MainReturningWithoutStoppedEndsTheService) {
  const SC_HANDLE service = Create(u"Early", Program("return-early"));
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
  // The program never reported stopped, so the manager ends the service itself, and a returning
  // main counts as success.
  EXPECT_EQ(Status(service)->dwWin32ExitCode, NO_ERROR);
}

TEST_F(ServiceManagerTest, ProcessNotStartedAsAServiceHasNoDispatcher) {
  const std::string output_path = folder_.Child("outside.txt");
  // The command goes through the shell for its output redirection, so the paths must not contain
  // spaces or characters special to the shell.
  const std::string command = absl::StrCat(KEST_SERVICE_TEST_PROGRAM,
                                           " outside > ", output_path);
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Dispatcher FALSE with 1063; handler registration null with 1083.
  EXPECT_EQ(ReadFile(output_path), "0 1063 0 1083\n");
}

TEST_F(ServiceManagerTest, DeletingARunningServiceRemovesItWhenItStops) {
  const SC_HANDLE service =
      CreateRunning(absl::StrCat("service ", LogPath()));
  ASSERT_TRUE(DeleteService(service)) << GetLastError();
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  // The lower-case name matches the marked record, because names are compared without regard to
  // ASCII case. The name stays taken until the running service stops.
  EXPECT_EQ(Create(u"runner", Program("exit 0")), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(Status(service)->dwCurrentState, SERVICE_RUNNING);

  SERVICE_STATUS status;
  // The old handle still takes controls while the service is marked; the removal happens when the
  // service reaches stopped.
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_FALSE(WaitForState(service, SERVICE_STOPPED));  // gone instead
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenServiceW(manager_, u"Runner", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // A new service of that name is not reached through the old handle.
  ASSERT_NE(Create(u"Runner", Program("exit 0")), nullptr);
  DWORD error = 0;
  EXPECT_FALSE(Status(service, &error));
  EXPECT_EQ(error, ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, DeletingAStoppedServiceRemovesItAtOnce) {
  const SC_HANDLE service = Create(u"Idle", Program("exit 0"));
  ASSERT_TRUE(DeleteService(service));
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // Lookup ignores ASCII case, so the different spelling would have found the record had it still
  // been there.
  EXPECT_EQ(OpenServiceW(manager_, u"IDLE", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, RejectsBadNamesPathsAndConfigurations) {
  // The longest name allowed is 256 units: 257 is refused in the table below, and 256 is accepted
  // after it.
  const std::u16string too_long(257, u'n');
  const std::u16string longest(256, u'n');
  struct Case {
    LPCWSTR name;
    LPCWSTR display;
    LPCWSTR binary;
    DWORD type;
    DWORD start;
    DWORD error;
  };
  const DWORD own = SERVICE_WIN32_OWN_PROCESS;
  const DWORD demand = SERVICE_DEMAND_START;
  // A row is meant to break one rule, with its other values valid. A null display name is allowed,
  // but an empty one is an invalid name. Line breaks are refused in names and commands alike.
  // Start type 5 is one past SERVICE_DISABLED, and boot start belongs to drivers.
  const Case cases[] = {
      {nullptr, nullptr, u"/bin/true", own, demand, ERROR_INVALID_NAME},
      {u"", nullptr, u"/bin/true", own, demand, ERROR_INVALID_NAME},
      {u"a/b", nullptr, u"/bin/true", own, demand, ERROR_INVALID_NAME},
      {u"a\\b", nullptr, u"/bin/true", own, demand, ERROR_INVALID_NAME},
      {u"a\nb", nullptr, u"/bin/true", own, demand, ERROR_INVALID_NAME},
      {too_long.c_str(), nullptr, u"/bin/true", own, demand, ERROR_INVALID_NAME},
      {u"ok", u"", u"/bin/true", own, demand, ERROR_INVALID_NAME},
      {u"ok", nullptr, nullptr, own, demand, ERROR_INVALID_PARAMETER},
      {u"ok", nullptr, u"", own, demand, ERROR_INVALID_PARAMETER},
      {u"ok", nullptr, u"/bin/true\n", own, demand, ERROR_INVALID_PARAMETER},
      {u"ok", nullptr, u"/bin/true", SERVICE_KERNEL_DRIVER, demand,
       ERROR_INVALID_PARAMETER},
      {u"ok", nullptr, u"/bin/true", own, SERVICE_BOOT_START,
       ERROR_INVALID_PARAMETER},
      {u"ok", nullptr, u"/bin/true", own, 5, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(CreateServiceW(manager_, c.name, c.display, SERVICE_ALL_ACCESS,
                             c.type, c.start, SERVICE_ERROR_NORMAL, c.binary,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  ASSERT_NE(Create(longest, u"/bin/true"), nullptr) << GetLastError();
  ASSERT_NE(Create(u"Ünïcode name", u"/bin/true"), nullptr) << GetLastError();
  // The accented letters are the same in both spellings and only the ASCII ones differ in case, so
  // the two names are one service.
  EXPECT_EQ(Create(u"ÜNïCODE NAME", u"/bin/true"), nullptr);  // ASCII folded
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(OpenServiceW(manager_, nullptr, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

  // Calls CreateServiceW directly because Create always asks for demand start, so the handle has
  // to be added to services_ by hand.
  const SC_HANDLE disabled = CreateServiceW(
      manager_, u"Disabled", nullptr, SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED, SERVICE_ERROR_NORMAL,
      u"/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(disabled, nullptr);
  services_.push_back(disabled);
  EXPECT_FALSE(StartServiceW(disabled, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
  // The arguments are checked before the start type: the same disabled service now gives
  // ERROR_INVALID_PARAMETER rather than ERROR_SERVICE_DISABLED.
  LPCWSTR null_argument[] = {nullptr};
  EXPECT_FALSE(StartServiceW(disabled, 1, null_argument));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(StartServiceW(disabled, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ServiceManagerTest, UnknownClosedAndWrongHandlesAreInvalid) {
  const SC_HANDLE service = Create(u"Closed", u"/bin/true");
  ASSERT_NE(service, nullptr);
  // Removed from the list first, or TearDown would use and close the handle a second time.
  services_.pop_back();
  ASSERT_TRUE(CloseServiceHandle(service));
  const SC_HANDLE unknown = reinterpret_cast<SC_HANDLE>(0x1234);
  // Three ways to be wrong: a handle already closed, a value that was never handed out, and an
  // open handle of the other kind.
  for (const SC_HANDLE bad : {service, unknown, manager_}) {
    SERVICE_STATUS status;
    DWORD needed = 0;
    BYTE buffer[64];
    EXPECT_FALSE(StartServiceW(bad, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ControlService(bad, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(QueryServiceStatusEx(bad, SC_STATUS_PROCESS_INFO, buffer,
                                      sizeof(buffer), &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeleteService(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(kest_DeliverSessionChange(bad, WTS_SESSION_LOGON, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(OpenServiceW(service, u"Closed", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseServiceHandle(service));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(manager_)));  // not a kernel handle
}

TEST_F(ServiceManagerTest, QueryAndAccessChecks) {
  ASSERT_NE(Create(u"Queried", u"/bin/true"), nullptr);
  // This handle may only query. TearDown's stop through it is refused and does no harm, since the
  // service never runs.
  const SC_HANDLE reader = OpenServiceW(manager_, u"queried", SERVICE_QUERY_STATUS);
  ASSERT_NE(reader, nullptr) << GetLastError();
  services_.push_back(reader);
  // The spare byte lets a full-size status be written at offset 1, where it is not aligned.
  BYTE buffer[sizeof(SERVICE_STATUS_PROCESS) + 1];
  DWORD needed = 0;
  // One byte too few must fail and still report the full size needed.
  EXPECT_FALSE(QueryServiceStatusEx(reader, SC_STATUS_PROCESS_INFO, buffer,
                                    sizeof(SERVICE_STATUS_PROCESS) - 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
  EXPECT_FALSE(QueryServiceStatusEx(reader, static_cast<SC_STATUS_TYPE>(1),
                                    buffer, sizeof(buffer), &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  // Unaligned and larger than needed is fine.
  EXPECT_TRUE(QueryServiceStatusEx(reader, SC_STATUS_PROCESS_INFO, buffer + 1,
                                   sizeof(SERVICE_STATUS_PROCESS), &needed));
  SERVICE_STATUS status;
  // The service is stopped, yet the errors here are about access: rights are checked before the
  // service's state.
  EXPECT_FALSE(StartServiceW(reader, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ControlService(reader, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteService(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  const SC_HANDLE connect_only = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW,
                                                SC_MANAGER_CONNECT);
  ASSERT_NE(connect_only, nullptr);
  EXPECT_EQ(CreateServiceW(connect_only, u"Other", nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                           SERVICE_ERROR_NORMAL, u"/bin/true", nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(connect_only);
  EXPECT_EQ(OpenSCManagerW(u"elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenSCManagerW(nullptr, u"Other", SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, DamagedRecordIsReportedAndLeftAlone) {
  const SC_HANDLE service = Create(u"Damaged", u"/bin/true");
  ASSERT_NE(service, nullptr);
  std::string record_path;
  // Only one service has been created, so at most one record can match. The extension check passes
  // over other files the manager may keep there.
  for (const auto& entry : std::filesystem::directory_iterator(StateFolder())) {
    if (entry.path().extension() == ".service") record_path = entry.path();
  }
  ASSERT_FALSE(record_path.empty());
  const std::string whole = ReadFile(record_path);
  // Covers a record cut short by two bytes, unrelated text, and an empty file, which must count as
  // damaged and not as missing.
  for (const std::string& damaged :
       {whole.substr(0, whole.size() - 2), std::string("garbage"),
        std::string()}) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next call reads it.
    std::ofstream(record_path, std::ios::binary | std::ios::trunc) << damaged;
    DWORD error = 0;
    EXPECT_FALSE(Status(service, &error));
    EXPECT_EQ(error, ERROR_FILE_CORRUPT);
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT);
    EXPECT_EQ(OpenServiceW(manager_, u"Damaged", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT);
    // Creation must not take an unreadable record for a free name, or it would overwrite the
    // existing one.
    EXPECT_EQ(Create(u"Damaged", u"/bin/true"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT);
    EXPECT_EQ(ReadFile(record_path), damaged);  // not recreated
  }
}

// Children that create one service at once, released together.
TEST_F(ServiceManagerTest, TwoProcessesCreatingOneServiceOneWins) {
  constexpr int kChildren = 4;
  int start[2];
  // The children wait for this pipe to reach its end. Close-on-exec matters: a child that
  // inherited the write end would keep the pipe open and nobody would be released. The descriptors
  // made by dup2 in the child do not carry the flag, so 1, 3 and 4 survive the exec.
  ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  std::vector<int> outputs;
  for (int i = 0; i < kChildren; ++i) {
    int ready[2], output[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, start[0], 3);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 4);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const std::string program = KEST_SERVICE_TEST_PROGRAM;
    const std::string folder = StateFolder();
    char* argv[] = {const_cast<char*>(program.c_str()),
                    const_cast<char*>("create"),
                    const_cast<char*>(folder.c_str()),
                    const_cast<char*>("Contested"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv,
                          environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    ::close(output[1]);
    char byte;
    // The parent has already closed its copy of the write end, so a child that dies early gives a
    // read of 0 and a failed assertion instead of a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // it is waiting
    ::close(ready[0]);
    children.push_back(pid);
    outputs.push_back(output[0]);
  }
  ::close(start[1]);  // releases every child at once
  ::close(start[0]);
  std::vector<std::string> results;
  for (int i = 0; i < kChildren; ++i) {
    std::string text;
    char buffer[64];
    // Reads until the child's end of the pipe closes, which works only because the parent closed
    // its own write end after spawning.
    for (ssize_t got; (got = ::read(outputs[i], buffer, sizeof(buffer))) > 0;) {
      text.append(buffer, static_cast<size_t>(got));
    }
    ::close(outputs[i]);
    int status = 0;
    ::waitpid(children[i], &status, 0);
    results.push_back(text);
  }
  EXPECT_EQ(std::count(results.begin(), results.end(), "ok\n"), 1);
  // 1073 is ERROR_SERVICE_EXISTS. With four children, one prints ok and the other three must lose
  // in exactly this way.
  EXPECT_EQ(std::count(results.begin(), results.end(), "error 1073\n"),
            kChildren - 1);
  // Opening and querying from this process shows that the race left a readable record. The handle
  // is closed here because it is not in services_.
  const SC_HANDLE opened =
      OpenServiceW(manager_, u"Contested", SERVICE_QUERY_STATUS);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(Status(opened));
  CloseServiceHandle(opened);
}

// The host binds these by name in libkest_win32.so, as it would the
// system's service calls.
TEST(ServiceExportsTest, TheSharedLibraryExportsTheManagersCalls) {
  Dl_info info = {};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&OpenSCManagerW), &info), 0);
  // RTLD_NOLOAD returns a handle to the copy already in this process, and null if there is none,
  // so the lookups below cannot test a second, freshly loaded library.
  void* library = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << info.dli_fname;
  EXPECT_THAT(info.dli_fname, HasSubstr("libkest_win32.so"));
  // The list covers the calls of both sides, controlling programs and service processes. dlsym
  // matches the exact symbol, so a function exported under a C++ mangled name would not be found.
  for (const char* name :
       {"OpenSCManagerW", "OpenServiceW", "CloseServiceHandle",
        "CreateServiceW", "StartServiceW", "ControlService",
        "QueryServiceStatusEx", "DeleteService", "StartServiceCtrlDispatcherA",
        "RegisterServiceCtrlHandlerExA", "SetServiceStatus",
        "kest_DeliverSessionChange", "kest_GetServiceStatusHistory",
        "kest_WaitForServiceState"}) {
    EXPECT_NE(::dlsym(library, name), nullptr) << name;
  }
  ::dlclose(library);
}

}  // namespace
