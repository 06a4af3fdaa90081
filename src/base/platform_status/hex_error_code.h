// The hexadecimal form in which the utility library logs platform error codes.
#ifndef KEST_BASE_PLATFORM_STATUS_HEX_ERROR_CODE_H_
#define KEST_BASE_PLATFORM_STATUS_HEX_ERROR_CODE_H_

#include <cstdint>
#include <ostream>

namespace tarno::util {

// Writes "0x" and `code` as an unsigned 32-bit number in upper-case hex
// without leading zeros (234 -> 0xEA, -1 -> 0xFFFFFFFF). The stream's fill
// and format flags are left as they were.
void WriteHexErrorCode(std::ostream& stream, std::int32_t code);

}  // namespace tarno::util

#endif  // KEST_BASE_PLATFORM_STATUS_HEX_ERROR_CODE_H_
