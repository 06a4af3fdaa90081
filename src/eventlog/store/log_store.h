// LogStore: where logged events wait until an upload has delivered them, and
// LogStoreConfig, what a store is created with.
#ifndef KEST_EVENTLOG_STORE_LOG_STORE_H_
#define KEST_EVENTLOG_STORE_LOG_STORE_H_

#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "eventlog/proto/log_context.pb.h"
#include "eventlog/store/log_event_set.h"

namespace wireless_halvern_kest_kestlog {

using ::wireless_halvern_kest_kestlog::cplusplus::proto::LogContext;

struct LogStoreConfig {
  LogContext log_context;
  // The most events one ReadEvents returns.
  int32_t max_events_per_read = 0;
};

// Every operation may be called from any thread.
class LogStore {
 public:
  virtual ~LogStore() = default;

  // Takes `event` and keeps it until a RemoveEvents names it.
  virtual absl::Status Write(std::unique_ptr<LogEvent> event) = 0;

  // A copy of the oldest events, at most the configured number; null when
  // the store holds none. Removes nothing.
  virtual absl::StatusOr<std::unique_ptr<LogEventSet>> ReadEvents() = 0;

  // A copy of the context that the store's events belong to.
  virtual LogContext GetLogContext() = 0;

  // Removes the events of `events`, a set this store returned; events that
  // are already gone are skipped.
  virtual void RemoveEvents(std::unique_ptr<LogEventSet> events) = 0;
};

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_EVENTLOG_STORE_LOG_STORE_H_
