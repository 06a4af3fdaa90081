// Base-128 varints: seven bits of the value per byte, lowest group first, the
// high bit set on every byte but the last.
#ifndef KEST_BASE_CODING_VARINT_H_
#define KEST_BASE_CODING_VARINT_H_

#include <cstdint>

// The longest encodings of 32-bit and 64-bit values.
inline constexpr int kMaxVarint32Bytes = 5;
inline constexpr int kMaxVarint64Bytes = 10;

// Writes `value` at `out`, which must have room for kMaxVarint32Bytes, and
// returns the position just past the last byte written.
char* EncodeVarint32(char* out, uint32_t value);

// Writes `value` at `out`, which must have room for kMaxVarint64Bytes, and
// returns the position just past the last byte written.
char* EncodeVarint64(char* out, uint64_t value);

// Decodes the varint that starts at `p` and reads no byte at or past `limit`.
// Returns the position just past the varint and stores the value in `*value`,
// or returns null and leaves `*value` untouched when the bytes before `limit`
// hold no valid 64-bit varint.
const char* ParseVarint64WithLimit(const char* p, const char* limit,
                                   uint64_t* value);

#endif  // KEST_BASE_CODING_VARINT_H_
