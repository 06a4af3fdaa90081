// A fixed-size set of address ranges for the handler to copy into a report,
// kept in plain memory so that it can be read out of a crashed process.
#ifndef KEST_PLATFORM_CRASHDUMP_SIMPLE_ADDRESS_RANGE_BAG_H_
#define KEST_PLATFORM_CRASHDUMP_SIMPLE_ADDRESS_RANGE_BAG_H_

#include <cstddef>
#include <cstdint>

namespace crashpad {

// 64 entries of {base, size}; an entry whose base and size are both 0 is
// free. Ranges are not compared with each other: one added twice takes two
// entries.
class SimpleAddressRangeBag {
 public:
  static constexpr size_t kNumEntries = 64;

  struct Entry {
    uint64_t base;
    uint64_t size;
    bool is_active() const { return base != 0 || size != 0; }
  };

  SimpleAddressRangeBag();

  // Puts the range into the first free entry. False (with the log line
  // "no space available to insert range") when all entries are in use.
  // The empty range {0, 0} cannot be told from a free entry and is refused.
  bool Insert(uint64_t base, uint64_t size);
  bool Insert(const void* base, size_t size) {
    return Insert(reinterpret_cast<uintptr_t>(base), size);
  }

  // Frees the first entry equal to {base, size}. False (with the log line
  // "did not find range to remove") when there is none.
  bool Remove(uint64_t base, uint64_t size);
  bool Remove(const void* base, size_t size) {
    return Remove(reinterpret_cast<uintptr_t>(base), size);
  }

  // The number of entries in use.
  size_t GetCount() const;

  const Entry& entry(size_t index) const { return entries_[index]; }

 private:
  Entry entries_[kNumEntries];
};

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_SIMPLE_ADDRESS_RANGE_BAG_H_
