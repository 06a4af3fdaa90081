// Stacks are kept as the crashing process had them and the extra ranges
// give way to them: a stack is what a debugger unwinds, so its descriptor
// must hold every byte the thread list promises.
#include "platform/crashdump/minidump_memory_plan.h"

#include <algorithm>
#include <limits>

namespace crashpad {
namespace {

// Half-open [begin, end).
struct Interval {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The size kept of `size` bytes at `base` so the range ends at 2^64 at most.
uint64_t ClampToAddressSpace(uint64_t base, uint64_t size) {
  const uint64_t room = std::numeric_limits<uint64_t>::max() - base;
  // A range may end exactly at 2^64, one past the last byte; `end` would
  // wrap to 0, so the last byte is given up instead.
  return std::min(size, room);
}

// Each thread's stack, cut at the first earlier stack it runs into.
std::vector<size_t> PlanStacks(const ProcessSnapshot& snapshot,
                               std::vector<Interval>* kept) {
  std::vector<size_t> sizes;
  sizes.reserve(snapshot.threads.size());
  for (const ThreadSnapshot& thread : snapshot.threads) {
    const uint64_t begin = thread.stack_base;
    uint64_t size = ClampToAddressSpace(begin, thread.stack.size());
    for (const Interval& other : *kept) {
      if (other.begin <= begin && begin < other.end) {
        size = 0;
      } else if (begin < other.begin && other.begin - begin < size) {
        size = other.begin - begin;
      }
    }
    if (size != 0) kept->push_back({begin, begin + size});
    sizes.push_back(static_cast<size_t>(size));
  }
  std::sort(kept->begin(), kept->end(),
            [](const Interval& a, const Interval& b) { return a.begin < b.begin; });
  return sizes;
}

// The extra ranges sorted and merged: overlapping bytes are taken from the
// range that starts first (both copies were read at the same moment).
std::vector<PlannedRange> MergeExtraRanges(const ProcessSnapshot& snapshot) {
  std::vector<const MemorySnapshot*> ranges;
  for (const MemorySnapshot& range : snapshot.extra_memory) {
    if (ClampToAddressSpace(range.base, range.bytes.size()) != 0) {
      ranges.push_back(&range);
    }
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const MemorySnapshot* a, const MemorySnapshot* b) {
                     return a->base < b->base;
                   });
  std::vector<PlannedRange> merged;
  for (const MemorySnapshot* range : ranges) {
    const uint64_t size = ClampToAddressSpace(range->base, range->bytes.size());
    const uint64_t end = range->base + size;
    if (!merged.empty() &&
        range->base <= merged.back().base + merged.back().size) {
      PlannedRange& last = merged.back();
      const uint64_t last_end = last.base + last.size;
      if (end > last_end) {
        const uint64_t skip = last_end - range->base;
        last.slices.push_back(
            {range->bytes.data() + skip, static_cast<size_t>(end - last_end)});
        last.size = end - last.base;
      }
      continue;
    }
    merged.push_back(
        {range->base, size, {{range->bytes.data(), static_cast<size_t>(size)}}});
  }
  return merged;
}

// The part [begin, end) of `range` as a new range of its own slices.
PlannedRange SubRange(const PlannedRange& range, uint64_t begin, uint64_t end) {
  PlannedRange part{begin, end - begin, {}};
  uint64_t slice_base = range.base;
  for (const MemorySlice& slice : range.slices) {
    const uint64_t slice_end = slice_base + slice.size;
    const uint64_t from = std::max(begin, slice_base);
    const uint64_t to = std::min(end, slice_end);
    if (from < to) {
      part.slices.push_back({slice.data + (from - slice_base),
                             static_cast<size_t>(to - from)});
    }
    slice_base = slice_end;
  }
  return part;
}

// Appends the parts of `range` that no stack covers. `stacks` is sorted
// and its intervals do not overlap.
void CutOutStacks(const PlannedRange& range, const std::vector<Interval>& stacks,
                  std::vector<PlannedRange>* out) {
  uint64_t position = range.base;
  const uint64_t end = range.base + range.size;
  for (const Interval& stack : stacks) {
    if (stack.end <= position) continue;
    if (stack.begin >= end) break;
    if (stack.begin > position) out->push_back(SubRange(range, position, stack.begin));
    position = std::max(position, stack.end);
    if (position >= end) return;
  }
  out->push_back(SubRange(range, position, end));
}

}  // namespace

MemoryPlan PlanMemory(const ProcessSnapshot& snapshot) {
  MemoryPlan plan;
  std::vector<Interval> stacks;
  plan.stack_sizes = PlanStacks(snapshot, &stacks);
  for (const PlannedRange& range : MergeExtraRanges(snapshot)) {
    CutOutStacks(range, stacks, &plan.extra);
  }
  return plan;
}

}  // namespace crashpad
