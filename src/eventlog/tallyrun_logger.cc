// The logger: stamps builders with the clock and writes built events.
#include "eventlog/tallyrun_logger.h"

#include <utility>

#include "base/status/status.h"

namespace wireless_halvern_kest_kestlog {

TallyrunLogger::TallyrunLogger(LogStore* store)
    : TallyrunLogger(store, &absl::Clock::GetRealClock()) {}

TallyrunLogger::TallyrunLogger(LogStore* store, absl::Clock* clock)
    : store_(store),
      in_memory_store_(dynamic_cast<InMemoryLogStore*>(store)),
      log_source_(store->GetLogContext().log_source()),
      clock_(clock) {}

std::unique_ptr<LogEventBuilder> TallyrunLogger::NewEvent() {
  // ToUnixMillis floors, so times before the epoch round to the earlier
  // millisecond.
  return std::make_unique<LogEventBuilder>(absl::ToUnixMillis(clock_->TimeNow()));
}

absl::Status TallyrunLogger::Log(std::unique_ptr<LogEventBuilder> event) {
  if (event == nullptr) {
    return util::MakeStatus(absl::StatusCode::kInvalidArgument,
                            "Log event is null");
  }
  // The bytes that serializing Build's event gives, without the message.
  if (in_memory_store_ != nullptr) {
    return in_memory_store_->WriteSerializedEvent(
        std::move(*event).SerializeEvent());
  }
  // The builder goes with this call, so its payload is moved, not copied.
  return store_->Write(std::move(*event).Build());
}

absl::Status TallyrunLogger::Log(absl::string_view source_extension) {
  std::unique_ptr<LogEventBuilder> event = NewEvent();
  event->SetSourceExtension(source_extension);
  return Log(std::move(event));
}

}  // namespace wireless_halvern_kest_kestlog
