// The process-wide allocation manager and the malloc allocator.
#include "net/base/allocation_manager.h"

#include <atomic>
#include <cstdlib>

#include "net/base/static_deleter.h"

namespace orvo::base {
namespace {

// Keeps one allocation manager for the whole process in an atomic slot, which GetOrMakeSingleton
// fills on first use, and hands out its default allocators, which end in malloc and free.
std::atomic<AllocationManager*> manager_slot{nullptr};

}  // namespace

void* AllocationManager::MallocAllocator::Allocate(size_t size) {
  return std::malloc(size);
}

void AllocationManager::MallocAllocator::Deallocate(void* memory) {
  std::free(memory);
}

AllocationManager::AllocationManager()
    : malloc_allocator_(new MallocAllocator) {
  for (AllocatorPtr& allocator : default_allocators_) {
    allocator = malloc_allocator_;
  }
}

AllocationManager::~AllocationManager() = default;

const AllocatorPtr& AllocationManager::GetDefaultAllocatorForLifetime(
    AllocationLifetime lifetime) const {
  // An out-of-range lifetime falls back to the default one instead of indexing past the three
  // slots: the value 3 selects index 1, kMediumTerm.
  const int index = static_cast<int>(lifetime);
  return default_allocators_[index >= 0 && index < 3 ? index
                                                     : default_lifetime_];
}

AllocationManager* GetAllocationManager() {
  return GetOrMakeSingleton<AllocationManager>(
      manager_slot, "AllocationManager*", [] { return new AllocationManager; });
}

}  // namespace orvo::base
