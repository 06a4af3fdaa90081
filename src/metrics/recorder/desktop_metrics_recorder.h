// The desktop metrics recorder: the base recorder over the desktop record
// manager, with a background thread that exports every 60 seconds and once
// more after Shutdown.
#ifndef KEST_METRICS_RECORDER_DESKTOP_METRICS_RECORDER_H_
#define KEST_METRICS_RECORDER_DESKTOP_METRICS_RECORDER_H_

#include <cstdint>
#include <memory>

#include "absl/base/call_once.h"
#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/time/clock.h"
#include "base/time/steady_clock.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"
#include "metrics/recorder/metrics_recorder_base.h"

namespace kest::desktop::libraries::metricsrecorder {

using ::logs_proto_kest_desktop_services::DesktopServicesRecordBatch;
using ::logs_proto_kest_desktop_services::RecordDetails;
using ShutdownCompleteCallback = absl::AnyInvocable<void()>;

// The one log source a recorder can be made for.
inline constexpr int32_t kDesktopServicesLogSource = 2386;
// Periodic exports are at least this far apart, on the recorder's clock.
inline constexpr absl::Duration kExportInterval = absl::Seconds(60);
// Shutdown waits at most this long, on the recorder's clock, for a periodic
// export under way to end; the export thread then stops after it.
inline constexpr absl::Duration kShutdownWaitLimit = absl::Seconds(5);

// Lock order: the stop lock before every lock of the base recorder.
class MetricsRecorder final
    : public games::metricsrecorder::MetricsRecorderBase<
          DesktopServicesRecordBatch, RecordDetails> {
 public:
  // A running recorder for `log_source` (only kDesktopServicesLogSource)
  // that uploads through the event-logging transport and calls
  // `on_shutdown_complete` (may be empty) on its export thread after the
  // final export.
  static absl::StatusOr<std::unique_ptr<MetricsRecorder>> Create(
      int32_t log_source,
      wireless_halvern_kest_kestlog::DesktopServicesClientInfo client_info,
      ShutdownCompleteCallback on_shutdown_complete);

  // A recorder that logs its batches (the debug transport) and has not
  // started exporting. `clock` and `steady_clock` must outlive it.
  MetricsRecorder(int32_t log_source,
                  ShutdownCompleteCallback on_shutdown_complete,
                  absl::Clock* clock);
  MetricsRecorder(int32_t log_source,
                  ShutdownCompleteCallback on_shutdown_complete,
                  absl::Clock* clock, tarno::util::SteadyClock* steady_clock);

  // Shuts down and waits for the final export and the completion.
  ~MetricsRecorder() override;

  // Queues RECORDER_STARTED and starts the export thread; once. A thread
  // that cannot be started is logged, and the recorder never exports.
  void StartBackgroundExport();
  bool ExportThreadStarted();

  // Once: queues the shutdown reports and RECORDER_SHUTDOWN, sets the stop
  // flag and returns; the export thread then exports a last time and calls
  // the completion. While a periodic export is under way, waits for its end,
  // at most kShutdownWaitLimit.
  void Shutdown() override;

 private:
  void ExportThreadMain() ABSL_LOCKS_EXCLUDED(stop_mu_);
  void ShutdownOnce() ABSL_LOCKS_EXCLUDED(stop_mu_);

  // Whether the export thread runs or has ended, shared with the thread so
  // that the thread can report its end after the recorder has let go.
  struct ExportThreadState {
    absl::Mutex mu;
    bool started ABSL_GUARDED_BY(mu) = false;
    bool ended ABSL_GUARDED_BY(mu) = false;
  };

  absl::once_flag start_once_;
  absl::once_flag shutdown_once_;
  // The export thread is detached: a recorder handed to the host is never
  // destroyed, and its ended thread must not stay behind unjoined.
  const std::shared_ptr<ExportThreadState> export_thread_ =
      std::make_shared<ExportThreadState>();
  absl::Mutex stop_mu_;
  bool stop_ ABSL_GUARDED_BY(stop_mu_) = false;
  // True while the export thread runs a periodic export.
  bool exporting_ ABSL_GUARDED_BY(stop_mu_) = false;
  ShutdownCompleteCallback on_shutdown_complete_;
};

}  // namespace kest::desktop::libraries::metricsrecorder

#endif  // KEST_METRICS_RECORDER_DESKTOP_METRICS_RECORDER_H_
