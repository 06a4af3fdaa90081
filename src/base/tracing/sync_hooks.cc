// The synchronisation hooks, registered with abseil at start-up.
#include "base/tracing/sync_hooks.h"

#include <cstdint>
#include <cstring>

#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "base/tracing/address_mask.h"
#include "base/tracing/context.h"
#include "base/tracing/tracer.h"

namespace murvo {
namespace {

// A tracer that itself locks a mutex or waits must not report into itself
// again from inside the hook.
thread_local bool in_hook = false;

void MutexHook(const char* /*message*/, const void* mutex,
               int64_t /*wait_cycles*/) {
  // abseil's only mutex event is "slow release", which wakes a waiter.
  ReportSynchronizationEvent(SyncEvent::kSignal, mutex,
                             SyncObjectKind::kUnknown);
}

void CondVarHook(const char* message, const void* cv) {
  if (std::strcmp(message, "Wait") == 0) {
    ReportSynchronizationEvent(SyncEvent::kWait, cv, SyncObjectKind::kUnknown);
  } else if (std::strcmp(message, "Signal wakeup") == 0 ||
             std::strcmp(message, "SignalAll wakeup") == 0) {
    ReportSynchronizationEvent(SyncEvent::kSignal, cv,
                               SyncObjectKind::kUnknown);
  }
}

[[maybe_unused]] const bool hooks_registered = [] {
  absl::RegisterMutexTracer(&MutexHook);
  absl::RegisterCondVarTracer(&CondVarHook);
  return true;
}();

}  // namespace

absl::string_view SyncObjectKindName(SyncObjectKind kind) {
  switch (kind) {
    case SyncObjectKind::kBlockingCounter:
      return "absl::BlockingCounter";
    case SyncObjectKind::kNotification:
      return "absl::Notification";
    case SyncObjectKind::kUnknown:
      break;
  }
  return "absl::Unknown";
}

void ReportSynchronizationEvent(SyncEvent event, const void* object,
                                SyncObjectKind kind) {
  if (in_hook) return;
  in_hook = true;
  if (Tracer* tracer = CurrentThreadTracer()) {
    tracer->SynchronizationEvent(event, MaskAddress(object), kind);
  }
  in_hook = false;
}

}  // namespace murvo
