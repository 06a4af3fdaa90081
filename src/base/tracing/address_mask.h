// murvo::MaskAddress: object addresses as trace listeners see them, masked
// with a per-process value so that no raw address leaves the process.
#ifndef KEST_BASE_TRACING_ADDRESS_MASK_H_
#define KEST_BASE_TRACING_ADDRESS_MASK_H_

#include <cstdint>

namespace murvo {

// The same object gives the same value for the life of the process.
uintptr_t MaskAddress(const void* address);

}  // namespace murvo

#endif  // KEST_BASE_TRACING_ADDRESS_MASK_H_
