// Which memory a dump holds: each thread's stack and the extra ranges, cut
// and merged so that no two ranges overlap and none is empty, as standard
// minidump readers require.
#ifndef KEST_PLATFORM_CRASHDUMP_MINIDUMP_MEMORY_PLAN_H_
#define KEST_PLATFORM_CRASHDUMP_MINIDUMP_MEMORY_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/crashdump/process_snapshot.h"

namespace crashpad {

// Bytes of the snapshot, not copied.
struct MemorySlice {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// One memory descriptor of the memory list: contiguous slices from `base`.
struct PlannedRange {
  uint64_t base = 0;
  uint64_t size = 0;
  std::vector<MemorySlice> slices;
};

struct MemoryPlan {
  // Per thread, in snapshot order: how many of its stack bytes are kept.
  // A stack is cut where it runs into the stack of an earlier thread (the
  // crashing thread comes first) and may be left empty.
  std::vector<size_t> stack_sizes;
  // The extra ranges, merged where they overlap or touch, with every part
  // covered by a kept stack cut out; ascending, none empty.
  std::vector<PlannedRange> extra;
};

// The plan for `snapshot`; its slices point into the snapshot. A range is
// cut where it would run past the top of the address space.
MemoryPlan PlanMemory(const ProcessSnapshot& snapshot);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_MINIDUMP_MEMORY_PLAN_H_
