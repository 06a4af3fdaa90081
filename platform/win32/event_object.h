// The kernel object behind an event handle, and the hook through which an
// overlapped operation whose event is waited for gets completed by the waiter.
#ifndef KEST_PLATFORM_WIN32_EVENT_OBJECT_H_
#define KEST_PLATFORM_WIN32_EVENT_OBJECT_H_

#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "platform/win32/waitable_object.h"

namespace kest::win32 {

// An overlapped operation that makes progress only when someone waits for
// it: the thread that waits performs the transfer itself, which saves the
// hand-over to and from an I/O thread on every message.
class PendingIo {
 public:
  virtual ~PendingIo() = default;

  // Works on the operation until it completes (its event is then set) or
  // `deadline` passes. False when another thread is working on it already.
  virtual bool TryDrive(absl::Time deadline) = 0;
};

// The state of one event, in process memory or, for a named event, in a
// shared memory object every process of the user maps.
struct EventState;

class EventObject : public WaitableObject {
 public:
  // An event of this process only.
  EventObject(bool manual_reset, bool initially_set);

  // Opens the named event of the calling user, creating it when no process
  // has it open (*existed false). Null with the last error set on failure.
  static std::shared_ptr<EventObject> OpenNamed(const std::string& name,
                                                bool manual_reset,
                                                bool initially_set,
                                                bool* existed);
  ~EventObject() override;

  void Set();
  void Reset();
  bool WaitFor(absl::Duration timeout) override;

  // Ties the pending operation to this event until `io` completes; a wait
  // for the event then drives the operation.
  void BindPendingIo(const std::shared_ptr<PendingIo>& io);
  void UnbindPendingIo(const PendingIo* io);

 private:
  EventObject(EventState* state, std::string shared_name);

  bool WaitState(absl::Time deadline);

  EventState* const state_;
  // Empty for an event of this process; else the shared memory object's name.
  const std::string shared_name_;
  absl::Mutex io_mu_;
  std::weak_ptr<PendingIo> pending_io_ ABSL_GUARDED_BY(io_mu_);
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_EVENT_OBJECT_H_
