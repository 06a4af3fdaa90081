// The image file a test mapped to a process id, if any
// (platform/win32/testing/process_image_map.h).
#ifndef KEST_PLATFORM_WIN32_PROCESS_IMAGE_MAP_H_
#define KEST_PLATFORM_WIN32_PROCESS_IMAGE_MAP_H_

#include <optional>
#include <string>

#include "platform/win32/types.h"

namespace kest::win32 {

std::optional<std::string> MappedProcessImage(DWORD process_id);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PROCESS_IMAGE_MAP_H_
