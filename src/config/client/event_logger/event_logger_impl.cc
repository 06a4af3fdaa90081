// The event logger: store, reschedule, and upload from the scheduler.
#include "config/client/event_logger/event_logger_impl.h"

#include <cstdint>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/status/source_location.h"
#include "eventlog/proto/log_source_enum.pb.h"
#include "eventlog/store/in_memory_log_store.h"

namespace portablevantarel {
namespace components {
namespace {

using ::experiments::vantarel::Logger;
using ::wireless_halvern_kest_kestlog::LogContext;
namespace LogSourceEnum = ::wireless_halvern_kest_kestlog::LogSourceEnum;
using ::wireless_halvern_kest_kestlog::LogStore;
using ::wireless_halvern_kest_kestlog::PortableTallyrunUploader;

constexpr char kSourceFile[] =
    "games/portablevantarel/components/event_logger_impl.cc";
constexpr int32_t kMaxEventsPerRead = 1000;
constexpr int kUploadDelaySeconds = 60;
constexpr absl::Duration kUploadTimeout = absl::Seconds(60);
constexpr char kScheduledFlushPrefix[] =
    "Error with scheduled EventLogger flush: ";

}  // namespace

absl::StatusOr<std::unique_ptr<EventLoggerImpl>> EventLoggerImpl::Create(
    experiments::vantarel::Device* device, Logger* logger,
    std::unique_ptr<wireless_halvern_kest_kestlog::HttpClient> http_client,
    std::shared_ptr<experiments::vantarel::Scheduler> scheduler) {
  wireless_halvern_kest_kestlog::LogStoreConfig config;
  config.log_context.set_log_source(LogSourceEnum::VANTAREL);
  *config.log_context.mutable_client_info() = device->GetClientInfo();
  config.max_events_per_read = kMaxEventsPerRead;
  absl::StatusOr<LogStore*> store =
      wireless_halvern_kest_kestlog::InMemoryLogStore::Create(config);
  if (!store.ok()) return store.status();

  // The configuration client's uploads are anonymous.
  auto uploader = std::make_unique<PortableTallyrunUploader>(
      std::move(http_client), [] { return std::string(); });
  return std::make_unique<EventLoggerImpl>(std::move(uploader), *store, logger,
                                           std::move(scheduler));
}

EventLoggerImpl::EventLoggerImpl(
    std::unique_ptr<PortableTallyrunUploader> uploader, LogStore* store,
    Logger* logger, std::shared_ptr<experiments::vantarel::Scheduler> scheduler)
    : uploader_(std::move(uploader)),
      store_(store),
      logger_(logger),
      scheduler_(std::move(scheduler)) {}

EventLoggerImpl::~EventLoggerImpl() {
  scheduler_->CancelTask(kUploadTaskName);
  scheduler_.reset();
  // The uploader goes with the members, after the scheduler.
}

void EventLoggerImpl::Log(int severity, const std::string& message, int line) {
  logger_->Log(severity, message,
               absl::SourceLocation(static_cast<uint32_t>(line), kSourceFile));
}

void EventLoggerImpl::LogEvent(
    std::unique_ptr<wireless_halvern_kest_kestlog::LogEvent> event) {
  absl::Status status = LogEventInternal(std::move(event));
  if (!status.ok()) Log(Logger::kError, std::string(status.message()), __LINE__);
}

absl::Status EventLoggerImpl::LogEventInternal(
    std::unique_ptr<wireless_halvern_kest_kestlog::LogEvent> event) {
  absl::Status written = store_->Write(std::move(event));
  if (!written.ok()) return written;
  // Replaces a pending upload, so the upload follows the latest event. A
  // refusal (a stopped scheduler) leaves the event for a later flush.
  scheduler_->ScheduleTask(kUploadTaskName, kUploadDelaySeconds,
                           [this] { Flush(kScheduledFlushPrefix); });
  return absl::OkStatus();
}

void EventLoggerImpl::Flush(absl::string_view prefix) {
  // While the service's requested wait runs the events stay in the store,
  // for the flush that the next event schedules.
  if (!uploader_->CheckValidForUploading().ok()) return;
  absl::Status status = uploader_->UploadWithTimeout(store_, kUploadTimeout);
  if (!status.ok()) {
    Log(Logger::kWarning, absl::StrCat(prefix, status.message()), __LINE__);
  }
}

}  // namespace components
}  // namespace portablevantarel
