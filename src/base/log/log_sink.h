// absl::LogSink: a destination that receives every entry it is registered for.
#ifndef KEST_BASE_LOG_LOG_SINK_H_
#define KEST_BASE_LOG_LOG_SINK_H_

#include "absl/base/config.h"
#include "base/log/log_entry.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

class LogSink {
 public:
  virtual ~LogSink() = default;

  // Receives one entry, synchronously on the logging thread; may be called on
  // several threads at once. The entry is valid only during the call.
  virtual void Send(const absl::LogEntry& entry) = 0;

  // Writes out whatever the sink buffers; called before a fatal entry ends
  // the process and by FlushLogSinks.
  virtual void Flush() {}

 private:
  // Anchors the vtable in one object file.
  virtual void KeyFunction() const final;
};

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_LOG_SINK_H_
