// ShutdownGate: tracks the outstanding operations of one configuration
// client that could keep its teardown waiting, and ends them all at once.
#ifndef KEST_CONFIG_CLIENT_CLIENT_SHUTDOWN_GATE_H_
#define KEST_CONFIG_CLIENT_CLIENT_SHUTDOWN_GATE_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"

namespace portablevantarel {

// Thread-safe. Each entry leaves the gate exactly once: either through
// Remove (the operation finished on its own) or through Close (which runs
// the entry's closer), never both, so an operation is ended exactly once.
class ShutdownGate {
 public:
  using Id = uint64_t;

  // Adds an operation whose `closer` ends it early. Nullopt, without
  // keeping `closer`, once the gate is closed.
  std::optional<Id> Add(std::function<void()> closer) ABSL_LOCKS_EXCLUDED(mu_);

  // True when `id` was still outstanding; its closer is dropped uncalled.
  bool Remove(Id id) ABSL_LOCKS_EXCLUDED(mu_);

  // Refuses later Adds and runs every outstanding closer, outside the lock,
  // on the calling thread. Repeated calls do nothing.
  void Close() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  absl::Mutex mu_;
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
  Id next_id_ ABSL_GUARDED_BY(mu_) = 1;
  absl::flat_hash_map<Id, std::function<void()>> closers_ ABSL_GUARDED_BY(mu_);
};

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_CLIENT_SHUTDOWN_GATE_H_
