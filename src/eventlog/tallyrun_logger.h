// TallyrunLogger: builds log events from what components log and writes them
// into one log store.
#ifndef KEST_EVENTLOG_TALLYRUN_LOGGER_H_
#define KEST_EVENTLOG_TALLYRUN_LOGGER_H_

#include <memory>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "base/time/clock.h"
#include "eventlog/log_event_builder.h"
#include "eventlog/proto/log_source_enum.pb.h"
#include "eventlog/store/in_memory_log_store.h"
#include "eventlog/store/log_store.h"

namespace wireless_halvern_kest_kestlog {

// Keeps no mutable state: any number of threads may log through one logger.
class TallyrunLogger {
 public:
  // `store` is not owned and must outlive the logger; events are stamped
  // with the process-wide real-time clock.
  explicit TallyrunLogger(LogStore* store);
  // Stamps events with `clock`, which must outlive the logger.
  TallyrunLogger(LogStore* store, absl::Clock* clock);
  virtual ~TallyrunLogger() = default;

  TallyrunLogger(const TallyrunLogger&) = delete;
  TallyrunLogger& operator=(const TallyrunLogger&) = delete;

  // A builder stamped with the current time.
  virtual std::unique_ptr<LogEventBuilder> NewEvent();

  // Builds the event and writes it to the store; the store's status, or
  // INVALID_ARGUMENT for a null builder. Consumes the builder.
  virtual absl::Status Log(std::unique_ptr<LogEventBuilder> event);

  // Logs a new event that carries `source_extension`.
  virtual absl::Status Log(absl::string_view source_extension);

  LogSourceEnum::LogSource log_source() const { return log_source_; }

 private:
  LogStore* const store_;
  // `store_` when it is the in-memory store, which takes events as bytes:
  // writing them straight from the builder skips building a message.
  InMemoryLogStore* const in_memory_store_;
  const LogSourceEnum::LogSource log_source_;
  absl::Clock* const clock_;
};

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_EVENTLOG_TALLYRUN_LOGGER_H_
