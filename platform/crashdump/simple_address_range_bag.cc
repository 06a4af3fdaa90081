// The fixed-size range set.
#include "platform/crashdump/simple_address_range_bag.h"

#include <cstring>

#include "platform/crashdump/logging.h"

namespace crashpad {

// Keeps the ranges in a fixed array where {0, 0} marks a free slot, so the constructor's zeroing
// makes the set empty. Insert and Remove scan from the first slot and stop at the first that fits.
SimpleAddressRangeBag::SimpleAddressRangeBag() {
  std::memset(entries_, 0, sizeof entries_);
}

bool SimpleAddressRangeBag::Insert(uint64_t base, uint64_t size) {
  if (base == 0 && size == 0) return false;
  for (Entry& entry : entries_) {
    if (!entry.is_active()) {
      entry = Entry{base, size};
      return true;
    }
  }
  CRASHDUMP_LOG(Error) << "no space available to insert range";
  return false;
}

bool SimpleAddressRangeBag::Remove(uint64_t base, uint64_t size) {
  for (Entry& entry : entries_) {
    if (entry.is_active() && entry.base == base && entry.size == size) {
      // Leaves a gap that a later Insert fills, so slot order need not be insertion order.
      entry = Entry{0, 0};
      return true;
    }
  }
  CRASHDUMP_LOG(Error) << "did not find range to remove";
  return false;
}

size_t SimpleAddressRangeBag::GetCount() const {
  size_t count = 0;
  for (const Entry& entry : entries_) count += entry.is_active() ? 1 : 0;
  return count;
}

}  // namespace crashpad
