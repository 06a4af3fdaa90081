// Allocation through an allocator, with its optional tracker.
#include "net/base/allocator.h"

#include "net/base/allocation_manager.h"

namespace orvo::base {

// Wraps the subclass's Allocate and Deallocate with the optional tracker. An allocation is
// reported once its result is known, even a null one; a deallocation is reported before the memory
// is given back.
void* Allocator::AllocateMemory(size_t size) {
  void* memory = Allocate(size);
  if (tracker_ != nullptr) tracker_->TrackAllocation(*this, size, memory);
  return memory;
}

void Allocator::DeallocateMemory(void* memory) {
  if (tracker_ != nullptr) tracker_->TrackDeallocation(*this, memory);
  Deallocate(memory);
}

const AllocatorPtr& Allocator::GetAllocatorForLifetime(
    AllocationLifetime lifetime) const {
  return GetAllocationManager()->GetDefaultAllocatorForLifetime(lifetime);
}

}  // namespace orvo::base
