// murvo::Tracer: the reference-counted recipient of one trace's events, and
// the process's no-op default.
#ifndef KEST_BASE_TRACING_TRACER_H_
#define KEST_BASE_TRACING_TRACER_H_

#include <atomic>
#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/tracing/sync_object_kind.h"

namespace murvo {

class Tracer {
 public:
  // Starts with one reference, the creator's.
  explicit Tracer(uint32_t flags = 0) : flags_(flags) {}
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;
  // Fatal while references remain: a tracer ends through Unref.
  virtual ~Tracer();

  void Ref();
  // Dropping the last reference ends the trace: the end time is recorded
  // (when the trace started), OnComplete runs with the thread's trace context
  // switched to the no-op tracer, and the tracer is deleted.
  void Unref();
  int refcount() const { return refcount_.load(std::memory_order_acquire); }

  uint32_t flags() const { return flags_; }
  // When the first and the latest event arrived; empty before the first.
  std::optional<absl::Time> first_activity() const;
  std::optional<absl::Time> latest_activity() const;

  // Events of the trace.
  void StartSpan(absl::string_view name);
  void EndSpan();
  void Annotate(absl::string_view text);
  void SetStatus(const absl::Status& status);
  // A wait on or a signal of the synchronisation object at `masked_address`.
  void SynchronizationEvent(SyncEvent event, uintptr_t masked_address,
                            SyncObjectKind kind);

 protected:
  virtual void OnStartSpan(absl::string_view /*name*/) {}
  virtual void OnEndSpan() {}
  virtual void OnAnnotate(absl::string_view /*text*/) {}
  virtual void OnSetStatus(const absl::Status& /*status*/) {}
  virtual void OnSynchronizationEvent(SyncEvent /*event*/,
                                      uintptr_t /*masked_address*/,
                                      SyncObjectKind /*kind*/) {}
  // Runs once, when the last reference is dropped.
  virtual void OnComplete() {}

 private:
  static constexpr int64_t kNoActivity = 0;

  void RecordActivity();

  std::atomic<int> refcount_{1};
  const uint32_t flags_;
  // Nanoseconds since the Unix epoch; kNoActivity before the first event.
  std::atomic<int64_t> first_activity_ns_{kNoActivity};
  std::atomic<int64_t> latest_activity_ns_{kNoActivity};
};

// A tracer that ignores every event.
class NoopTracer final : public Tracer {};

// The process's default tracer: a NoopTracer made on first use (at the
// latest at start-up) and never destroyed.
Tracer* DefaultTracer();

}  // namespace murvo

#endif  // KEST_BASE_TRACING_TRACER_H_
