// AllocationManager: the process-wide default allocators, one per
// lifetime, all of them the C runtime heap's MallocAllocator.
#ifndef KEST_NET_BASE_ALLOCATION_MANAGER_H_
#define KEST_NET_BASE_ALLOCATION_MANAGER_H_

#include <cstddef>

#include "net/base/allocator.h"

namespace orvo::base {

class AllocationManager {
 public:
  // malloc and free.
  class MallocAllocator : public Allocator {
   protected:
    void* Allocate(size_t size) override;
    void Deallocate(void* memory) override;
  };

  AllocationManager();
  AllocationManager(const AllocationManager&) = delete;
  AllocationManager& operator=(const AllocationManager&) = delete;
  ~AllocationManager();

  AllocationLifetime GetDefaultAllocationLifetime() const {
    return default_lifetime_;
  }
  // The default allocator of the default lifetime.
  const AllocatorPtr& GetDefaultAllocator() const {
    return GetDefaultAllocatorForLifetime(default_lifetime_);
  }
  const AllocatorPtr& GetDefaultAllocatorForLifetime(
      AllocationLifetime lifetime) const;
  const AllocatorPtr& GetMallocAllocator() const { return malloc_allocator_; }

 private:
  AllocationLifetime default_lifetime_ = kMediumTerm;
  AllocatorPtr malloc_allocator_;
  AllocatorPtr default_allocators_[3];
};

// The process-wide manager, made on first use and deleted at exit.
AllocationManager* GetAllocationManager();

}  // namespace orvo::base

#endif  // KEST_NET_BASE_ALLOCATION_MANAGER_H_
