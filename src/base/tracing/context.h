// murvo trace contexts: the process context and each thread's current
// tracer.
#ifndef KEST_BASE_TRACING_CONTEXT_H_
#define KEST_BASE_TRACING_CONTEXT_H_

#include <cstdint>
#include <limits>

namespace murvo {

class Tracer;

// What work runs under when it carries no context of its own.
struct ProcessContext {
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

  int64_t deadline = kNoDeadline;  // "never"
  Tracer* tracer = nullptr;        // none
};

// The process context, fixed at start-up.
const ProcessContext& GetProcessContext();

// The calling thread's current tracer; null unless one is installed.
Tracer* CurrentThreadTracer();

// Makes `tracer` the calling thread's current tracer for the scope's life
// and restores the previous one after. The tracer must outlive the scope.
class ScopedTraceContext {
 public:
  explicit ScopedTraceContext(Tracer* tracer);
  ScopedTraceContext(const ScopedTraceContext&) = delete;
  ScopedTraceContext& operator=(const ScopedTraceContext&) = delete;
  ~ScopedTraceContext();

 private:
  Tracer* const previous_;
};

}  // namespace murvo

#endif  // KEST_BASE_TRACING_CONTEXT_H_
