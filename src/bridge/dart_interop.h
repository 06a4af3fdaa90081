// DartInterop: the process-wide bridge through which native code hands log
// lines, product events and session changes to the Dart host.
#ifndef KEST_BRIDGE_DART_INTEROP_H_
#define KEST_BRIDGE_DART_INTEROP_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/synchronization/mutex.h"
#include "base/log/log_entry.h"
#include "base/log/log_sink.h"

namespace kest::desktop::services::native::dart_interop {

class DartInterop : public absl::LogSink {
 public:
  // Takes ownership of a NUL-terminated line from the C heap.
  using LogCallback = absl::AnyInvocable<void(char* line) const>;
  using EventCallback = absl::AnyInvocable<void(
      int64_t event_code, bool has_value, int64_t value, bool has_text,
      const char* text) const>;
  using SessionsChangedCallback = absl::AnyInvocable<void() const>;

  // The one instance, created on first use and never destroyed.
  static DartInterop& GetInstance();

  DartInterop(const DartInterop&) = delete;
  DartInterop& operator=(const DartInterop&) = delete;

  // Replaces all three callbacks (an empty one means "not registered"),
  // becomes a log sink on the first call (later calls log a WARNING), logs
  // that registration succeeded and sends DART_INTEROP_REGISTERED.
  void Register(LogCallback log, EventCallback event,
                SessionsChangedCallback sessions_changed);

  // Hands "SEVERITY: message" (the message cut before any source-location
  // trace) to the log callback, if there is one, as a strdup'ed line.
  void Send(const absl::LogEntry& entry) override;

  // Calls the event callback on this thread; without one, logs a WARNING. A
  // present text must be a NUL-terminated string; it is borrowed for the
  // call.
  void SendEvent(int32_t code, std::optional<int64_t> value = std::nullopt,
                 std::optional<const char*> text = std::nullopt);

  // Calls the sessions-changed callback; without one, logs a WARNING.
  void OnActiveWindowsSessionsChanged();

 private:
  // The three callbacks of one registration. Never changed once made: a
  // registration swaps in a new record, and each call works on the record it
  // took, which stays alive until the call ends.
  struct Callbacks {
    Callbacks(LogCallback log, EventCallback event,
              SessionsChangedCallback sessions_changed);
    const LogCallback log;
    const EventCallback event;
    const SessionsChangedCallback sessions_changed;
  };

  DartInterop();

  std::shared_ptr<const Callbacks> CurrentCallbacks() const
      ABSL_LOCKS_EXCLUDED(callbacks_mu_);

  // Held across AddLogSink, so that once any Register has passed its sink
  // step, the object is a sink.
  absl::Mutex register_mu_;
  bool registered_ ABSL_GUARDED_BY(register_mu_) = false;

  // A leaf lock, held only to copy or swap the pointer; callbacks run
  // without it.
  mutable absl::Mutex callbacks_mu_;
  std::shared_ptr<const Callbacks> callbacks_ ABSL_GUARDED_BY(callbacks_mu_);
};

// DartInterop::GetInstance().SendEvent(code, value, text).
void SendDartEvent(int32_t code, std::optional<int64_t> value = std::nullopt,
                   std::optional<const char*> text = std::nullopt);

// DartInterop::GetInstance().OnActiveWindowsSessionsChanged().
void NotifyActiveWindowsSessionsChanged();

}  // namespace kest::desktop::services::native::dart_interop

#endif  // KEST_BRIDGE_DART_INTEROP_H_
