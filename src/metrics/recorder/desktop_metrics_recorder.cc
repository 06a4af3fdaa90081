// The desktop recorder's creation, export thread and shutdown.
#include "metrics/recorder/desktop_metrics_recorder.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "base/log/log.h"
#include "base/status/status_builder.h"
#include "base/time/real_time_steady_clock.h"
#include "eventlog/store/log_store.h"
#include "metrics/queue/metrics_queue.h"
#include "metrics/record_manager/desktop_record_manager.h"
#include "metrics/recorder/debug_transport.h"
#include "metrics/session/session_id_generator.h"
#include "metrics/transport/tallyrun_transport.h"

namespace kest::desktop::libraries::metricsrecorder {
namespace {

using games::metricsrecorder::MetricsQueue;
using games::metricsrecorder::MetricsRecorderOptions;
using games::metricsrecorder::TallyrunTransport;
using games::metricsrecorder::TransportInterface;
using wireless_halvern_kest_kestlog::ClientInfo;
using wireless_halvern_kest_kestlog::DesktopServicesClientInfo;
using wireless_halvern_kest_kestlog::LogContext;
namespace LogSourceEnum = wireless_halvern_kest_kestlog::LogSourceEnum;

// Creates the recorder, runs its detached export thread and stops it again. Create sets the
// transport, then starts the thread, which sleeps on stop_mu_ and exports each time the interval
// runs out. Shutdown queues the last records before it sets stop_, and the thread answers with a
// forced export and the completion callback. Two locks are at work: stop_mu_ guards the stop and
// exporting flags, while the mutex in the shared ExportThreadState tells the destructor when the
// thread no longer touches the recorder.
constexpr int64_t kRecorderInstanceCreated = 1;
constexpr int64_t kRecorderStarted = 2;
constexpr int64_t kRecorderShutdown = 3;

MetricsRecorderOptions DesktopOptions() {
  MetricsRecorderOptions options;
  // Of 31 records with one code in a batch, the first 30 are kept and the last is dropped. The
  // drop is reported under the code below as a high-frequency item, a kind the desktop record
  // manager leaves out of its batches.
  options.max_records_per_event_code = 30;
  options.rate_limit_exceeded_event_code = 4;
  options.unfinished_duration_event_code = 5;
  options.events_remaining_on_shutdown_event_code = 6;
  return options;
}

absl::StatusOr<std::unique_ptr<TransportInterface>> MakeRecorderTransport(
    int32_t log_source, DesktopServicesClientInfo client_info) {
  LogContext context;
  // Create has already refused every value but kDesktopServicesLogSource, so the cast sees no
  // other.
  context.set_log_source(static_cast<LogSourceEnum::LogSource>(log_source));
  ClientInfo* info = context.mutable_client_info();
  info->set_client_type(ClientInfo::DESKTOP_SERVICES);
  *info->mutable_desktop_services_client_info() = std::move(client_info);
  return TallyrunTransport::Create(std::move(context));
}

}  // namespace

absl::StatusOr<std::unique_ptr<MetricsRecorder>> MetricsRecorder::Create(
    int32_t log_source, DesktopServicesClientInfo client_info,
    ShutdownCompleteCallback on_shutdown_complete) {
  // Checked before a transport or recorder exists, so a refused call never runs
  // on_shutdown_complete.
  if (log_source != kDesktopServicesLogSource) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Invalid log source: %d", log_source));
  }
  absl::StatusOr<std::unique_ptr<TransportInterface>> transport =
      MakeRecorderTransport(log_source, std::move(client_info));
  if (!transport.ok()) return util::StatusBuilder(std::move(transport).status());
  auto recorder = std::make_unique<MetricsRecorder>(
      log_source, std::move(on_shutdown_complete), &absl::Clock::GetRealClock());
  // Replaces the debug transport the constructor installed. This must come before the thread
  // starts, or an export could go to the log.
  recorder->SetTransport(*std::move(transport));
  recorder->StartBackgroundExport();
  // A recorder that cannot export is of no use to the host.
  if (!recorder->ExportThreadStarted()) {
    // Returning destroys the recorder. Its destructor does not wait, as started is false, and the
    // completion is never called.
    return absl::InternalError("Cannot start the export thread");
  }
  return recorder;
}

MetricsRecorder::MetricsRecorder(int32_t log_source,
                                 ShutdownCompleteCallback on_shutdown_complete,
                                 absl::Clock* clock)
    : MetricsRecorder(log_source, std::move(on_shutdown_complete), clock,
                      tarno::util::GetRealTimeSteadyClock()) {}

MetricsRecorder::MetricsRecorder(int32_t log_source,
                                 ShutdownCompleteCallback on_shutdown_complete,
                                 absl::Clock* clock,
                                 tarno::util::SteadyClock* steady_clock)
    : MetricsRecorderBase(
          std::make_unique<RecordManager>(),
          std::make_unique<MetricsQueue>(MetricsQueue::HistogramConfigs()),
          std::make_unique<games::metricsrecorder::SessionInvariants>(),
          /*global_details=*/nullptr,
          std::make_unique<DebugTransport<DesktopServicesRecordBatch>>(
              log_source),
          DesktopOptions(), clock, steady_clock,
          std::make_unique<games::metricsrecorder::BaseSessionIdGenerator>()),
      on_shutdown_complete_(std::move(on_shutdown_complete)) {
  // Queued by the constructor, so it comes first even in a recorder whose export thread is never
  // started.
  AddInstantEvent(kRecorderInstanceCreated);
}

MetricsRecorder::~MetricsRecorder() {
  // Does nothing if the host has already shut the recorder down.
  Shutdown();
  // Waits for the final export and the completion.
  ExportThreadState& state = *export_thread_;
  // Unlike the wait in Shutdown, this one has no limit, because the thread uses the recorder's
  // members until it sets ended. The recorder must therefore not be destroyed from the completion
  // callback: that runs on the very thread being waited for.
  absl::MutexLock lock(&state.mu);
  auto ended = [&state]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state.mu) {
    return !state.started || state.ended;
  };
  state.mu.Await(absl::Condition(&ended));
}

void MetricsRecorder::StartBackgroundExport() {
  absl::call_once(start_once_, [this] {
    // Queued before the thread exists, so even an immediate final export contains it.
    AddInstantEvent(kRecorderStarted);
    // Held until started is set: the new thread needs this lock to set ended, so it cannot report
    // its end before its start is recorded.
    absl::MutexLock lock(&export_thread_->mu);
    try {
      std::thread([this, state = export_thread_] {
        ExportThreadMain();
        // The recorder may be gone once this is set; the state is not.
        absl::MutexLock lock(&state->mu);
        state->ended = true;
      }).detach();
      // Skipped when the thread's constructor throws. The exception is caught inside call_once, so
      // the attempt counts as made and is not repeated.
      export_thread_->started = true;
    } catch (const std::system_error& error) {
      LOG(ERROR) << "Cannot start the export thread: " << error.what();
    }
  });
}

bool MetricsRecorder::ExportThreadStarted() {
  absl::MutexLock lock(&export_thread_->mu);
  // Stays true after the thread has ended.
  return export_thread_->started;
}

void MetricsRecorder::Shutdown() {
  // A second caller that arrives during the first call blocks until that one is done, so each
  // caller returns with the stop flag set.
  absl::call_once(shutdown_once_, [this] { ShutdownOnce(); });
}

void MetricsRecorder::ShutdownOnce() {
  // The base's reports come first, then the shutdown record, then the flag: the final export may
  // run as soon as the flag is seen and would miss anything queued later.
  MetricsRecorderBase::Shutdown();
  AddInstantEvent(kRecorderShutdown);
  absl::MutexLock lock(&stop_mu_);
  stop_ = true;
  // A periodic export under way ends before Shutdown returns, unless its
  // upload hangs: then the thread stops after it, whenever that is.
  auto export_ended = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(stop_mu_) {
    return !exporting_;
  };
  // Waiting releases stop_mu_, which the export thread needs to clear exporting_. With no periodic
  // export under way, this returns at once.
  clock()->AwaitWithDeadline(&stop_mu_, absl::Condition(&export_ended),
                             clock()->TimeNow() + kShutdownWaitLimit);
}

void MetricsRecorder::ExportThreadMain() {
  auto stopping = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(stop_mu_) {
    return stop_;
  };
  stop_mu_.Lock();
  // The wait returns true once stop_ is set and false at the deadline, so the body runs on
  // timeouts only. The deadline is computed anew after each export: one that takes 10 seconds puts
  // the next 70 seconds after its own start.
  while (!clock()->AwaitWithDeadline(&stop_mu_, absl::Condition(&stopping),
                                     clock()->TimeNow() + kExportInterval)) {
    // The stop lock is let go during the export, so that Shutdown can set
    // the flag at once and bound its wait for the export's end.
    exporting_ = true;
    stop_mu_.Unlock();
    ExportEvents(/*force=*/false);
    stop_mu_.Lock();
    exporting_ = false;
  }
  stop_mu_.Unlock();
  // exporting_ is false here, so Shutdown does not wait for this export.
  ExportEvents(/*force=*/true);
  // Runs before ended is set, while the destructor still keeps the members alive.
  if (on_shutdown_complete_) on_shutdown_complete_();
}

}  // namespace kest::desktop::libraries::metricsrecorder
