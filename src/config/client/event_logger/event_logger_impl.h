// EventLoggerImpl: keeps the configuration core's telemetry events in the
// in-memory log store of the client's log context and uploads them one
// minute after the latest event, on the client's scheduler.
#ifndef KEST_CONFIG_CLIENT_EVENT_LOGGER_EVENT_LOGGER_IMPL_H_
#define KEST_CONFIG_CLIENT_EVENT_LOGGER_EVENT_LOGGER_IMPL_H_

#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "config/core/device.h"
#include "config/core/event_logger.h"
#include "config/core/logger.h"
#include "config/core/scheduler.h"
#include "eventlog/portable_tallyrun_uploader.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "eventlog/store/log_store.h"
#include "net/http/http_client.h"

namespace portablevantarel {
namespace components {

// LogEvent may be called from any thread; the store and the scheduler lock
// for themselves. Flush runs on the scheduler's worker thread. The owner
// stops the scheduler before destroying this object.
class EventLoggerImpl : public experiments::vantarel::EventLogger {
 public:
  static constexpr char kUploadTaskName[] =
      "portablevantarel_eventloggerimpl_uploadtask";

  // Opens the store of the context {log source VANTAREL, the device's client
  // information} (shared by every client with that information) and an
  // uploader to the default endpoint that sends no Authorization header.
  // `device` is read only here; `logger` is not owned and must outlive the
  // result.
  static absl::StatusOr<std::unique_ptr<EventLoggerImpl>> Create(
      experiments::vantarel::Device* device,
      experiments::vantarel::Logger* logger,
      std::unique_ptr<wireless_halvern_kest_kestlog::HttpClient> http_client,
      std::shared_ptr<experiments::vantarel::Scheduler> scheduler);

  // Over parts the caller made (tests: an uploader on a simulated clock).
  // `store` and `logger` are not owned and must outlive this object.
  EventLoggerImpl(
      std::unique_ptr<wireless_halvern_kest_kestlog::PortableTallyrunUploader>
          uploader,
      wireless_halvern_kest_kestlog::LogStore* store,
      experiments::vantarel::Logger* logger,
      std::shared_ptr<experiments::vantarel::Scheduler> scheduler);
  // Cancels the pending upload; the events stay in the store.
  ~EventLoggerImpl() override;

  EventLoggerImpl(const EventLoggerImpl&) = delete;
  EventLoggerImpl& operator=(const EventLoggerImpl&) = delete;

  // LogEventInternal; a failure is logged at ERROR.
  void LogEvent(
      std::unique_ptr<wireless_halvern_kest_kestlog::LogEvent> event) override;
  // Stores `event` unchanged and (re)schedules the upload 60 seconds later.
  absl::Status LogEventInternal(
      std::unique_ptr<wireless_halvern_kest_kestlog::LogEvent> event);
  // Uploads one batch of the store unless the service's requested wait is
  // still running; a failed upload is logged at WARNING after `prefix`.
  void Flush(absl::string_view prefix);

 private:
  void Log(int severity, const std::string& message, int line);

  std::unique_ptr<wireless_halvern_kest_kestlog::PortableTallyrunUploader>
      uploader_;
  wireless_halvern_kest_kestlog::LogStore* const store_;
  experiments::vantarel::Logger* const logger_;
  std::shared_ptr<experiments::vantarel::Scheduler> scheduler_;
};

}  // namespace components
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_EVENT_LOGGER_EVENT_LOGGER_IMPL_H_
