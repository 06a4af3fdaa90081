// The control handler's answers and the service main outside a dispatcher,
// in this process, with the bridge's callbacks recording what reaches the
// host.
#include "windows/service_runner.h"

#include <vector>

#include "bridge/dart_interop_ffi.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/winsvc.h"
#include "tests/support/fake_dart_host.h"
#include "windows/service_status_reporter.h"

namespace windows_service {
namespace {

using ::kest::testing::FakeDartHost;
using ::kest::testing::HostEvent;

// Drives the control handler and the service main directly, while a fake host registered as the
// bridge's callbacks records events, log lines and session notifications. The fake host and the
// status reporter are shared by the whole process, so SetUp clears the host's recordings, and a
// test that checks the status record first reports a known state itself.
class ServiceRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDartHost& host = FakeDartHost::Get();
    host.SetFreeFunction(&ffi_FreeHandle);
    ffi_RegisterDartInterop(FakeDartHost::event_function(),
                            FakeDartHost::log_function(),
                            FakeDartHost::sessions_changed_function());
    // Comes last, so that each test counts from zero whatever was recorded before it.
    host.Reset();
  }
};

TEST_F(ServiceRunnerTest, OnlyLogonAndLogoffReachTheHost) {
  // The count is cumulative over the loop: 0 for codes 1 to 4, 1 at logon (5), 2 at logoff (6) and
  // still 2 up to terminate (11).
  for (DWORD event = WTS_CONSOLE_CONNECT; event <= WTS_SESSION_TERMINATE;
       ++event) {
    WTSSESSION_NOTIFICATION notification = {sizeof(notification), 2};
    EXPECT_EQ(ServiceControlHandler(SERVICE_CONTROL_SESSIONCHANGE, event,
                                    &notification, nullptr),
              static_cast<DWORD>(NO_ERROR))
        << event;
    EXPECT_EQ(FakeDartHost::Get().sessions_changed_count(),
              event < WTS_SESSION_LOGON ? 0 : event == WTS_SESSION_LOGON ? 1 : 2)
        << event;
  }
}

TEST_F(ServiceRunnerTest, OtherControlsAreNotImplementedAndChangeNothing) {
  // Puts a known state with check point 0 into the shared record, against which the checks below
  // compare.
  ServiceStatusReporter::Get().Report(SERVICE_RUNNING, NO_ERROR, 0);
  // 128 to 255 is the range for user-defined controls; both ends and a value between them are
  // tried.
  const DWORD controls[] = {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE,
                            SERVICE_CONTROL_SHUTDOWN,
                            SERVICE_CONTROL_PARAMCHANGE,
                            SERVICE_CONTROL_PRESHUTDOWN, 128, 200, 255};
  for (DWORD control : controls) {
    EXPECT_EQ(ServiceControlHandler(control, 0, nullptr, nullptr),
              static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED))
        << control;
  }
  EXPECT_EQ(ServiceControlHandler(SERVICE_CONTROL_INTERROGATE, 0, nullptr,
                                  nullptr),
            static_cast<DWORD>(NO_ERROR));
  // A pending report from one of the controls would show here as a changed state and a check point
  // of at least 1.
  const SERVICE_STATUS status = ServiceStatusReporter::Get().last_status();
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwCheckPoint, 0u);
  EXPECT_TRUE(FakeDartHost::Get().events().empty());
  EXPECT_EQ(FakeDartHost::Get().sessions_changed_count(), 0);
}

// Outside a dispatcher the registration fails: event 49 on this thread with
// the error, a warning, and no status.
TEST_F(ServiceRunnerTest, ServiceMainWithoutADispatcherSendsEvent49) {
  // A successful registration would be followed by a start-pending report, so finding "stopped"
  // afterwards shows that ServiceMain returned before reporting.
  ServiceStatusReporter::Get().Report(SERVICE_STOPPED, NO_ERROR, 0);
  ServiceMain(0, nullptr);
  const std::vector<HostEvent> events = FakeDartHost::Get().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 49);
  EXPECT_TRUE(events[0].has_value);
  // ERROR_SERVICE_NOT_IN_EXE is 1083, the number that the warning below ends with.
  EXPECT_EQ(events[0].value, ERROR_SERVICE_NOT_IN_EXE);
  EXPECT_FALSE(events[0].has_text);
  EXPECT_THAT(FakeDartHost::Get().line_texts(),
              ::testing::Contains(
                  "WARNING: RegisterServiceCtrlHandler returned null handle: "
                  "1083"));
  EXPECT_EQ(ServiceStatusReporter::Get().last_status().dwCurrentState,
            SERVICE_STOPPED);
}

}  // namespace
}  // namespace windows_service
