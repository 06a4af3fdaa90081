// The process-wide static-deleter registry, dropped at exit.
#include "net/base/static_deleter.h"

#include <cstdlib>

#include "absl/base/call_once.h"
#include "net/base/log_entry_writer.h"

namespace orvo::base {
namespace {

std::atomic<StaticDeleterDeleter*> registry_slot{nullptr};
// The counted reference that keeps the registry alive until exit.
StaticDeleterDeleter* held_registry = nullptr;

void DropRegistryAtExit() {
  StaticDeleterDeleter* registry = held_registry;
  held_registry = nullptr;
  registry_slot.store(nullptr, std::memory_order_release);
  registry->DecrementRefCount();
}

}  // namespace

StaticDeleterDeleter::~StaticDeleterDeleter() {
  // Deleters run outside the mutex: a deleted instance may log, and logging
  // may register nothing new at this point.
  std::vector<std::unique_ptr<StaticDeleterBase>> deleters;
  {
    absl::MutexLock lock(&mutex_);
    deleters.swap(deleters_);
  }
  while (!deleters.empty()) deleters.pop_back();
}

StaticDeleterDeleter* StaticDeleterDeleter::GetInstance() {
  StaticDeleterDeleter* registry = registry_slot.load(std::memory_order_acquire);
  if (registry != nullptr) return registry;
  // The writer registers itself first, so it is deleted last.
  port::GetLogEntryWriter();
  registry = registry_slot.load(std::memory_order_acquire);
  if (registry != nullptr) return registry;
  auto* made = new StaticDeleterDeleter;
  StaticDeleterDeleter* expected = nullptr;
  if (registry_slot.compare_exchange_strong(expected, made,
                                            std::memory_order_acq_rel)) {
    static absl::once_flag once;
    absl::call_once(once, [made] {
      made->IncrementRefCount();
      held_registry = made;
      std::atexit(DropRegistryAtExit);
    });
  } else {
    delete made;
  }
  return registry_slot.load(std::memory_order_acquire);
}

std::vector<std::string> StaticDeleterDeleter::GetInstanceNames() const {
  absl::MutexLock lock(&mutex_);
  std::vector<std::string> names;
  for (const auto& deleter : deleters_) names.push_back(deleter->GetInstanceName());
  return names;
}

}  // namespace orvo::base
