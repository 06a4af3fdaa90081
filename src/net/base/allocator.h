// Allocator: a shareable source of memory that objects remember, with an
// optional tracker told of every allocation and deallocation.
#ifndef KEST_NET_BASE_ALLOCATOR_H_
#define KEST_NET_BASE_ALLOCATOR_H_

#include <cstddef>

#include "net/base/shareable.h"

namespace orvo::base {

// How long memory is expected to live; each lifetime has a default
// allocator in the AllocationManager.
enum AllocationLifetime {
  kShortTerm = 0,
  kMediumTerm = 1,
  kLongTerm = 2,
};

class Allocator;
using AllocatorPtr = ReferentPtr<Allocator>;

// Told of each allocation and deallocation of the allocators it is set on.
class AllocationTracker : public Shareable {
 public:
  virtual void TrackAllocation(const Allocator& allocator, size_t size,
                               const void* memory) = 0;
  virtual void TrackDeallocation(const Allocator& allocator,
                                 const void* memory) = 0;
};

class Allocator : public Shareable {
 public:
  // Allocate, then tell the tracker, if any. Null when out of memory.
  void* AllocateMemory(size_t size);
  // Tell the tracker, if any, then Deallocate.
  void DeallocateMemory(void* memory);

  // The allocation manager's default allocator for `lifetime`.
  virtual const AllocatorPtr& GetAllocatorForLifetime(
      AllocationLifetime lifetime) const;

  // Set before the allocator is shared between threads.
  void SetTracker(ReferentPtr<AllocationTracker> tracker) {
    tracker_ = std::move(tracker);
  }
  const ReferentPtr<AllocationTracker>& GetTracker() const { return tracker_; }

 protected:
  Allocator() = default;
  ~Allocator() override = default;
  virtual void* Allocate(size_t size) = 0;
  virtual void Deallocate(void* memory) = 0;

 private:
  ReferentPtr<AllocationTracker> tracker_;
};

}  // namespace orvo::base

#endif  // KEST_NET_BASE_ALLOCATOR_H_
