// The status reports' fields: check points, wait hints, accepted controls,
// and the stop reports racing the service main's final one.
#include "windows/service_status_reporter.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace windows_service {
namespace {

constexpr DWORD kStopAndSessionChange = 0x81;

enum class Call { kReport, kReportUnlessStopped, kReportCurrentState };

struct Step {
  Call call;
  DWORD state;  // ignored by kReportCurrentState
  DWORD exit_code;
  DWORD wait_hint;
  // The record afterwards.
  DWORD expected_state;
  DWORD expected_check_point;
  DWORD expected_controls;
};

void RunSteps(const std::vector<Step>& steps) {
  ServiceStatusReporter reporter;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    switch (s.call) {
      case Call::kReport:
        reporter.Report(s.state, s.exit_code, s.wait_hint);
        break;
      case Call::kReportUnlessStopped:
        reporter.ReportUnlessStopped(s.state, s.exit_code, s.wait_hint);
        break;
      case Call::kReportCurrentState:
        reporter.ReportCurrentState(s.exit_code, s.wait_hint);
        break;
    }
    const SERVICE_STATUS status = reporter.last_status();
    SCOPED_TRACE(testing::Message() << "step " << i);
    EXPECT_EQ(status.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
    EXPECT_EQ(status.dwCurrentState, s.expected_state);
    EXPECT_EQ(status.dwCheckPoint, s.expected_check_point);
    EXPECT_EQ(status.dwControlsAccepted, s.expected_controls);
  }
}

TEST(ServiceStatusReporterTest, CheckPointsCountPendingReportsUntilRunningOrStopped) {
  RunSteps({
      {Call::kReport, SERVICE_START_PENDING, 0, 30000, SERVICE_START_PENDING, 1, 0},
      {Call::kReport, SERVICE_RUNNING, 0, 0, SERVICE_RUNNING, 0, kStopAndSessionChange},
      {Call::kReportUnlessStopped, SERVICE_STOP_PENDING, 0, 30000, SERVICE_STOP_PENDING, 1,
       kStopAndSessionChange},
      {Call::kReportCurrentState, 0, 0, 0, SERVICE_STOP_PENDING, 2, kStopAndSessionChange},
      {Call::kReport, SERVICE_STOPPED, 0, 0, SERVICE_STOPPED, 0, kStopAndSessionChange},
      // A second run starts its counter at 1 again.
      {Call::kReport, SERVICE_START_PENDING, 0, 30000, SERVICE_START_PENDING, 1, 0},
      {Call::kReport, SERVICE_START_PENDING, 0, 30000, SERVICE_START_PENDING, 2, 0},
      // A failed start: stopped with its error.
      {Call::kReport, SERVICE_STOPPED, 8, 0, SERVICE_STOPPED, 0, kStopAndSessionChange},
  });
}

// The service main reported "stopped" between the handler's two reports:
// the handler re-sends "stopped", and a later stop control sends nothing.
TEST(ServiceStatusReporterTest, StopReportsNeverUndoAStoppedReport) {
  RunSteps({
      {Call::kReport, SERVICE_RUNNING, 0, 0, SERVICE_RUNNING, 0, kStopAndSessionChange},
      {Call::kReportUnlessStopped, SERVICE_STOP_PENDING, 0, 30000, SERVICE_STOP_PENDING, 1,
       kStopAndSessionChange},
      {Call::kReport, SERVICE_STOPPED, 0, 0, SERVICE_STOPPED, 0, kStopAndSessionChange},
      {Call::kReportCurrentState, 0, 0, 0, SERVICE_STOPPED, 0, kStopAndSessionChange},
      {Call::kReportUnlessStopped, SERVICE_STOP_PENDING, 0, 30000, SERVICE_STOPPED, 0,
       kStopAndSessionChange},
  });
}

TEST(ServiceStatusReporterTest, WaitHintAndExitCodeAreThoseReported) {
  ServiceStatusReporter reporter;
  reporter.Report(SERVICE_START_PENDING, 0, 30000);
  EXPECT_EQ(reporter.last_status().dwWaitHint, 30000u);
  reporter.Report(SERVICE_STOPPED, 1450, 0);
  EXPECT_EQ(reporter.last_status().dwWaitHint, 0u);
  EXPECT_EQ(reporter.last_status().dwWin32ExitCode, 1450u);
}

// The handler's stop on one thread against the service main's final report
// on another: whichever runs first, the record ends stopped.
TEST(ServiceStatusReporterTest, RacingStopReportsEndStopped) {
  for (int round = 0; round < 200; ++round) {
    ServiceStatusReporter reporter;
    reporter.Report(SERVICE_RUNNING, 0, 0);
    std::thread handler([&] {
      reporter.ReportUnlessStopped(SERVICE_STOP_PENDING, 0, 30000);
      reporter.ReportCurrentState(0, 0);
    });
    std::thread service_main([&] { reporter.Report(SERVICE_STOPPED, 0, 0); });
    handler.join();
    service_main.join();
    const SERVICE_STATUS status = reporter.last_status();
    ASSERT_EQ(status.dwCurrentState, SERVICE_STOPPED) << "round " << round;
    ASSERT_EQ(status.dwCheckPoint, 0u);
    ASSERT_EQ(status.dwWaitHint, 0u);
  }
}

}  // namespace
}  // namespace windows_service
