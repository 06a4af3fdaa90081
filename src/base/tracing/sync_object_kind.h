// Kinds of abseil synchronisation objects and their events, as reported to
// a thread's tracer.
#ifndef KEST_BASE_TRACING_SYNC_OBJECT_KIND_H_
#define KEST_BASE_TRACING_SYNC_OBJECT_KIND_H_

#include "absl/strings/string_view.h"

namespace murvo {

enum class SyncObjectKind { kBlockingCounter, kNotification, kUnknown };

enum class SyncEvent { kWait, kSignal };

// "absl::BlockingCounter", "absl::Notification" or "absl::Unknown".
absl::string_view SyncObjectKindName(SyncObjectKind kind);

}  // namespace murvo

#endif  // KEST_BASE_TRACING_SYNC_OBJECT_KIND_H_
