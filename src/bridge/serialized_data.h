// SerializedData: a block of bytes passed and returned by value across the
// host boundary.
#ifndef KEST_BRIDGE_SERIALIZED_DATA_H_
#define KEST_BRIDGE_SERIALIZED_DATA_H_

#include <cstddef>
#include <cstdint>

// The host reads all 64 bits of `length`, so a producer writes the whole
// field (upper half zero for lengths below 2^32), never only its low half.
struct SerializedData {
  unsigned char* data;
  uint64_t length;
};

static_assert(sizeof(SerializedData) == 16);
static_assert(offsetof(SerializedData, length) == 8);

#endif  // KEST_BRIDGE_SERIALIZED_DATA_H_
