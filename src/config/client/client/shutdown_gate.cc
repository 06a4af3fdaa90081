// ShutdownGate: the entry map and the one-time close.
#include "config/client/client/shutdown_gate.h"

#include <utility>
#include <vector>

namespace portablevantarel {

// Hands out ids counting up from 1 for pending operations. Under one mutex, whichever of Remove
// and Close takes an entry out of the map first decides whether its closer is dropped or run.
std::optional<ShutdownGate::Id> ShutdownGate::Add(
    std::function<void()> closer) {
  absl::MutexLock lock(&mu_);
  if (closed_) return std::nullopt;
  const Id id = next_id_++;
  closers_.emplace(id, std::move(closer));
  return id;
}

bool ShutdownGate::Remove(Id id) {
  // Locals are destroyed in reverse order, so declaring this before the lock releases the mutex
  // first.
  std::function<void()> dropped;  // destroyed outside the lock
  absl::MutexLock lock(&mu_);
  auto it = closers_.find(id);
  if (it == closers_.end()) return false;
  dropped = std::move(it->second);
  closers_.erase(it);
  return true;
}

void ShutdownGate::Close() {
  std::vector<std::function<void()>> closers;
  {
    absl::MutexLock lock(&mu_);
    closed_ = true;
    closers.reserve(closers_.size());
    for (auto& [id, closer] : closers_) closers.push_back(std::move(closer));
    closers_.clear();
  }
  // With the lock released, a closer may call Remove, which finds nothing and returns false.
  for (std::function<void()>& closer : closers) closer();
}

}  // namespace portablevantarel
