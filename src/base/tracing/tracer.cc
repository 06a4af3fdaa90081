// Tracer reference counting, activity times and the default tracer.
#include "base/tracing/tracer.h"

#include <atomic>
#include <cstdint>
#include <optional>

#include "absl/flags/flag.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/log/check.h"
#include "base/tracing/context.h"

// Keeps a tracer's lifetime and clock. The public event calls stamp the time in RecordActivity and
// then pass the event to the matching virtual hook, which a subclass may override. Copies of the
// pointer share one atomic count, and the Unref that drops the last reference completes and
// deletes the object, so a caller must not touch it afterwards.
ABSL_FLAG(bool, tracer_debug_refcounts, false,
          "Track the references of every tracer (special builds only).");

namespace murvo {
namespace {

// Zero is the kNoActivity mark, so a trace without events gives an empty optional instead of the
// Unix epoch.
std::optional<absl::Time> TimeOf(int64_t unix_ns) {
  if (unix_ns == 0) return std::nullopt;
  return absl::FromUnixNanos(unix_ns);
}

[[maybe_unused]] Tracer* const start_up_default_tracer = DefaultTracer();

}  // namespace

Tracer::~Tracer() {
  CHECK(refcount_.load(std::memory_order_acquire) == 0)
      << "Deleting a Tracer with a non-zero refcount";
}

void Tracer::Ref() { refcount_.fetch_add(1, std::memory_order_relaxed); }

void Tracer::Unref() {
  // fetch_sub returns the count before the drop: from 2, the first Unref sees 2 and returns, the
  // second sees 1 and goes on to complete.
  if (refcount_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (first_activity_ns_.load(std::memory_order_acquire) != kNoActivity) {
    latest_activity_ns_.store(absl::GetCurrentTimeNanos(),
                              std::memory_order_release);
  }
  {
    // Work done by the completion is not traced into this tracer.
    ScopedTraceContext noop(DefaultTracer());
    // Called here and not from ~Tracer, where the subclass part would already be gone and its
    // override would not run.
    OnComplete();
  }
  delete this;
}

std::optional<absl::Time> Tracer::first_activity() const {
  return TimeOf(first_activity_ns_.load(std::memory_order_acquire));
}

std::optional<absl::Time> Tracer::latest_activity() const {
  return TimeOf(latest_activity_ns_.load(std::memory_order_acquire));
}

void Tracer::RecordActivity() {
  const int64_t now = absl::GetCurrentTimeNanos();
  int64_t none = kNoActivity;
  // Succeeds only while no event has been stamped: events at 100 and 250 leave first at 100 and
  // latest at 250.
  first_activity_ns_.compare_exchange_strong(none, now,
                                             std::memory_order_acq_rel);
  latest_activity_ns_.store(now, std::memory_order_release);
}

void Tracer::StartSpan(absl::string_view name) {
  RecordActivity();
  OnStartSpan(name);
}

void Tracer::EndSpan() {
  RecordActivity();
  OnEndSpan();
}

void Tracer::Annotate(absl::string_view text) {
  RecordActivity();
  OnAnnotate(text);
}

void Tracer::SetStatus(const absl::Status& status) {
  RecordActivity();
  OnSetStatus(status);
}

void Tracer::SynchronizationEvent(SyncEvent event, uintptr_t masked_address,
                                  SyncObjectKind kind) {
  RecordActivity();
  OnSynchronizationEvent(event, masked_address, kind);
}

Tracer* DefaultTracer() {
  // A plain static object would be destroyed at exit with its count still 1, which ~Tracer treats
  // as fatal.
  static Tracer* const tracer = new NoopTracer;
  return tracer;
}

}  // namespace murvo
