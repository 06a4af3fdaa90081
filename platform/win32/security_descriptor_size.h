// The size of a self-relative security descriptor, read from its header:
// the furthest end of its owner, group, SACL and DACL.
#ifndef KEST_PLATFORM_WIN32_SECURITY_DESCRIPTOR_SIZE_H_
#define KEST_PLATFORM_WIN32_SECURITY_DESCRIPTOR_SIZE_H_

#include <cstddef>

namespace kest::win32 {

// 0 when `descriptor` is not marked self-relative.
size_t SelfRelativeDescriptorSize(const void* descriptor);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SECURITY_DESCRIPTOR_SIZE_H_
