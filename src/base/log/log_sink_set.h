// Delivery of entries to sinks: the registered set and explicit sinks, with
// the per-thread note that a sink call is in progress.
#ifndef KEST_BASE_LOG_LOG_SINK_SET_H_
#define KEST_BASE_LOG_LOG_SINK_SET_H_

#include "absl/base/config.h"
#include "base/log/log_entry.h"
#include "base/log/log_sink.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

// True while the calling thread is inside a sink's Send or Flush. An entry
// logged there goes only to the default destinations, so a sink that logs
// cannot recurse into itself.
bool ThreadIsLoggingToLogSink();

// Sends the entry to every registered sink (see log_sink_registry.h for the
// guarantees around removal).
void SendToRegisteredSinks(const absl::LogEntry& entry);

// Calls one sink outside any registry lock, noting the sink call.
void SendToSink(absl::LogSink* sink, const absl::LogEntry& entry);
void FlushSink(absl::LogSink* sink);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_LOG_SINK_SET_H_
