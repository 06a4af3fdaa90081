// murvo::TraceEventListener: a recipient of trace events.
#ifndef KEST_BASE_TRACING_TRACE_EVENT_LISTENER_H_
#define KEST_BASE_TRACING_TRACE_EVENT_LISTENER_H_

#include <cstdint>

#include "absl/strings/string_view.h"

namespace murvo {

struct TraceEvent {
  enum class Type { kSpanStart, kSpanEnd, kAnnotation, kWait, kSignal };

  Type type;
  uintptr_t masked_object;  // the object's MaskAddress, 0 when none
  absl::string_view text;   // span name, annotation or object kind
};

class TraceEventListener {
 public:
  virtual ~TraceEventListener() = default;
  // Receives one event; may be called on several threads at once.
  virtual void OnTraceEvent(const TraceEvent& event) = 0;
};

}  // namespace murvo

#endif  // KEST_BASE_TRACING_TRACE_EVENT_LISTENER_H_
