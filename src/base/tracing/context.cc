// The process context and the per-thread trace context, kept in a
// per-thread slot that is freed at thread exit.
#include "base/tracing/context.h"

#include "absl/flags/flag.h"
#include "base/log/check.h"
#include "base/tracing/per_thread.h"

// Keeps each thread's current tracer in a heap record reached through a per-thread slot, beside
// one constant process context. ScopedTraceContext saves the current tracer, installs its own and
// puts the saved one back, so scopes must nest and end on the thread that opened them.
ABSL_FLAG(bool, harden_with_context, true,
          "Harden WithContext against invalid use cases");

namespace murvo {
namespace {

// The per-thread record of the trace context.
struct ThreadRecord {
  Tracer* tracer = nullptr;
};

void DeleteThreadRecord(void* record) {
  delete static_cast<ThreadRecord*>(record);
}

// The function-local static allocates the slot once, even when threads race or another static
// initialiser calls first.
int ThreadRecordSlot() {
  static const int slot = [] {
    const int slot = AllocatePerThreadSlot(&DeleteThreadRecord);
    CHECK(slot >= 0);
    return slot;
  }();
  return slot;
}

[[maybe_unused]] const int start_up_slot = ThreadRecordSlot();

// Initialised at compile time, so other static initialisers can read it.
constinit const ProcessContext process_context;

}  // namespace

const ProcessContext& GetProcessContext() { return process_context; }

Tracer* CurrentThreadTracer() {
  // Reading does not create a record; a thread without one has no tracer.
  const auto* record =
      static_cast<const ThreadRecord*>(GetPerThreadData(ThreadRecordSlot()));
  return record == nullptr ? nullptr : record->tracer;
}

namespace {

void SetCurrentThreadTracer(Tracer* tracer) {
  auto* record =
      static_cast<ThreadRecord*>(GetPerThreadData(ThreadRecordSlot()));
  if (record == nullptr) {
    // Clearing the tracer of a thread without a record needs no allocation.
    if (tracer == nullptr) return;
    record = new ThreadRecord;
    SetPerThreadData(ThreadRecordSlot(), record);
  }
  record->tracer = tracer;
}

}  // namespace

ScopedTraceContext::ScopedTraceContext(Tracer* tracer)
    : previous_(CurrentThreadTracer()) {
  SetCurrentThreadTracer(tracer);
}

ScopedTraceContext::~ScopedTraceContext() { SetCurrentThreadTracer(previous_); }

}  // namespace murvo
