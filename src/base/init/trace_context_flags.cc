// Flags of the remote-call trace-context module.
#include "base/init/trace_context_flags.h"

#include <atomic>

#include "absl/flags/flag.h"

namespace murvo {
namespace {

// Mirrors the annotations flag in an atomic, so that callers can read it without going through the
// flag library. Setting the flag runs its update callback, which stores the new value here for the
// accessor to load. The other two flags have no such mirror.
std::atomic<bool> annotations_enabled{false};

}  // namespace

bool RpcTraceContextAnnotationsEnabled() {
  return annotations_enabled.load(std::memory_order_relaxed);
}

}  // namespace murvo

ABSL_FLAG(bool, rpc_trace_context_annotations_enabled, false,
          "If true, remote calls annotate their trace context.")
    .OnUpdate([] {
      // Relaxed order is enough because no other data is published along with this bool.
      murvo::annotations_enabled.store(
          absl::GetFlag(FLAGS_rpc_trace_context_annotations_enabled),
          std::memory_order_relaxed);
    });
ABSL_FLAG(bool, rpc_trace_context_propagation_enabled, true,
          "If true, remote calls pass the caller's trace context on.");
ABSL_FLAG(bool, rpc_trace_context_verbose_annotations, false,
          "If true, trace-context annotations include every call's details.");
