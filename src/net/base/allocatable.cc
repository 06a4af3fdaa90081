// The allocation protocol of Allocatable: the allocating new records the
// block on the calling thread, the constructor claims it, the destructor
// hands it to the matching delete, all through a per-thread helper.
#include "net/base/allocatable.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "net/base/allocation_manager.h"
#include "net/base/static_deleter.h"
#include "net/base/thread_local_object.h"

namespace orvo::base {
namespace {

// One per thread.
struct Helper {
  struct PendingAllocation {
    const void* start;
    const void* end;
    AllocatorPtr allocator;
  };
  struct PendingDeletion {
    const void* memory;
    AllocatorPtr allocator;
  };

  std::vector<PendingAllocation> allocations;
  std::vector<PendingDeletion> deletions;
  AllocatorPtr placement_allocator;
};

std::atomic<ThreadLocalObject<Helper>*> helpers_slot{nullptr};

// The calling thread's helper; null only when thread-local storage failed.
Helper* GetHelper() {
  return GetOrMakeSingleton<ThreadLocalObject<Helper>>(
             helpers_slot, "ThreadLocalObject<Helper>*",
             [] { return new ThreadLocalObject<Helper>; })
      ->Get();
}

}  // namespace

void* Allocatable::operator new(size_t size) {
  return operator new(size, AllocatorPtr());
}

void* Allocatable::operator new(size_t size, const AllocatorPtr& allocator) {
  const AllocatorPtr& chosen =
      allocator != nullptr ? allocator
                           : GetAllocationManager()->GetDefaultAllocator();
  void* memory = chosen->AllocateMemory(size);
  if (memory == nullptr) throw std::bad_alloc();
  if (Helper* helper = GetHelper()) {
    helper->allocations.push_back(
        {memory, static_cast<char*>(memory) + size, chosen});
  }
  return memory;
}

void Allocatable::operator delete(void* memory) {
  if (memory == nullptr) return;
  AllocatorPtr allocator;
  if (Helper* helper = GetHelper()) {
    auto it = std::find_if(
        helper->deletions.begin(), helper->deletions.end(),
        [memory](const Helper::PendingDeletion& d) { return d.memory == memory; });
    if (it != helper->deletions.end()) {
      allocator = std::move(it->allocator);
      helper->deletions.erase(it);
    }
  }
  // Without a record (the object was destroyed on another thread) the
  // block came from the heap: every allocator here is the malloc allocator.
  if (allocator == nullptr) allocator = GetAllocationManager()->GetMallocAllocator();
  allocator->DeallocateMemory(memory);
}

void Allocatable::operator delete(void* memory, const AllocatorPtr&) {
  // A constructor threw: the object never claimed its block.
  if (Helper* helper = GetHelper()) {
    auto& pending = helper->allocations;
    auto it = std::find_if(pending.begin(), pending.end(),
                           [memory](const Helper::PendingAllocation& a) {
                             return a.start == memory;
                           });
    if (it != pending.end()) {
      AllocatorPtr allocator = std::move(it->allocator);
      pending.erase(it);
      allocator->DeallocateMemory(memory);
      return;
    }
  }
  GetAllocationManager()->GetMallocAllocator()->DeallocateMemory(memory);
}

Allocatable::Allocatable() {
  Helper* helper = GetHelper();
  if (helper == nullptr) return;
  const void* self = this;
  auto& pending = helper->allocations;
  auto it = std::find_if(pending.begin(), pending.end(),
                         [self](const Helper::PendingAllocation& a) {
                           return a.start <= self && self < a.end;
                         });
  if (it != pending.end()) {
    allocator_ = std::move(it->allocator);
    block_ = const_cast<void*>(it->start);
    pending.erase(it);
  } else {
    allocator_ = helper->placement_allocator;
  }
}

Allocatable::Allocatable(const Allocatable&) : Allocatable() {}

Allocatable::~Allocatable() {
  if (block_ != nullptr) {
    if (Helper* helper = GetHelper()) {
      helper->deletions.push_back({block_, std::move(allocator_)});
    }
  }
  allocator_.Reset();
}

const AllocatorPtr& Allocatable::GetAllocatorForLifetime(
    AllocationLifetime lifetime) const {
  if (allocator_ != nullptr) return allocator_->GetAllocatorForLifetime(lifetime);
  return GetAllocationManager()->GetDefaultAllocatorForLifetime(lifetime);
}

void Allocatable::SetPlacementAllocator(const AllocatorPtr& allocator) {
  if (Helper* helper = GetHelper()) helper->placement_allocator = allocator;
}

}  // namespace orvo::base
