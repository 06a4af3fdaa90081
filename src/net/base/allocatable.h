// Allocatable: base of objects that remember the allocator that made them.
// `new (allocator) T(...)` allocates from that allocator; `delete` gives the
// memory back to it. Objects are made and freed on one thread each.
#ifndef KEST_NET_BASE_ALLOCATABLE_H_
#define KEST_NET_BASE_ALLOCATABLE_H_

#include <cstddef>
#include <new>

#include "net/base/allocator.h"

namespace orvo::base {

class Allocatable {
 public:
  // From the default allocator of the default lifetime.
  static void* operator new(size_t size);
  // From `allocator`, or the default one when it is null.
  static void* operator new(size_t size, const AllocatorPtr& allocator);
  // Construction in place: the object takes the thread's placement allocator.
  static void* operator new(size_t size, void* memory) { (void)size; return memory; }
  static void operator delete(void* memory);
  static void operator delete(void* memory, const AllocatorPtr& allocator);
  static void operator delete(void*, void*) {}

  // The allocator that made this object (may be null).
  const AllocatorPtr& GetAllocator() const { return allocator_; }
  // That allocator's default allocator for `lifetime` (the manager's when
  // the object has none).
  const AllocatorPtr& GetAllocatorForLifetime(AllocationLifetime lifetime) const;

  // Sets the allocator that objects built on this thread outside an
  // allocating new (members, stack objects, placement) take; null clears it.
  static void SetPlacementAllocator(const AllocatorPtr& allocator);

 protected:
  Allocatable();
  // A copy is a new object: it finds its own allocator.
  Allocatable(const Allocatable& other);
  Allocatable& operator=(const Allocatable&) { return *this; }
  virtual ~Allocatable();

 private:
  AllocatorPtr allocator_;
  // The heap block this object lives in, when its own allocating new made it.
  void* block_ = nullptr;
};

}  // namespace orvo::base

#endif  // KEST_NET_BASE_ALLOCATABLE_H_
