// Reports of waits on and signals of abseil synchronisation objects to the
// calling thread's tracer.
#ifndef KEST_BASE_TRACING_SYNC_HOOKS_H_
#define KEST_BASE_TRACING_SYNC_HOOKS_H_

#include "base/tracing/sync_object_kind.h"

namespace murvo {

// Hands the event, with the object's masked address, to the calling
// thread's current tracer; does nothing on a thread without one. The hooks
// that abseil's mutex and condition variable call at start-up registration
// report through here with the kind kUnknown.
void ReportSynchronizationEvent(SyncEvent event, const void* object,
                                SyncObjectKind kind);

}  // namespace murvo

#endif  // KEST_BASE_TRACING_SYNC_HOOKS_H_
