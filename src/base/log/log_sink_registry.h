// The process-wide set of registered log sinks.
#ifndef KEST_BASE_LOG_LOG_SINK_REGISTRY_H_
#define KEST_BASE_LOG_LOG_SINK_REGISTRY_H_

#include "absl/base/config.h"
#include "base/log/log_sink.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

// Every entry logged after AddLogSink returns (and not sent to one sink only)
// reaches `sink`. Adding a sink that is already registered is a fatal error.
//
// Sinks are called outside the registry's lock, so a sink's Send may itself
// add or remove sinks (itself included). After RemoveLogSink returns, the
// sink gets no further call, and no call of it is running on any other
// thread; the caller may then destroy it. A call running on the removing
// thread itself (a sink removing itself from inside Send) finishes normally.
// Two sinks that remove each other from inside their Send on two threads at
// the same moment wait for each other: don't.
void AddLogSink(absl::LogSink* sink);

// Unregisters `sink`; removing a sink that is not registered is a fatal error.
void RemoveLogSink(absl::LogSink* sink);

// Calls Flush on every registered sink.
void FlushLogSinks();

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_LOG_SINK_REGISTRY_H_
