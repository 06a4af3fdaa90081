// The GPU annotations: the host's GPU description and, for the DXGI adapter
// it names, the adapter's identity, memory sizes and driver version.
#ifndef KEST_CRASH_GRAPHICS_DRIVER_INFO_H_
#define KEST_CRASH_GRAPHICS_DRIVER_INFO_H_

#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"

namespace crash_reporter {

// Always "gpu_gfxstream_desc" = `description`. The first adapter whose
// description text is empty or occurs in `description` (case-sensitive)
// adds "gpu_desc", "gpu_vendor_id", "gpu_device_id", "gpu_vram",
// "gpu_sys_ram_dedicated", "gpu_sys_ram_shared" and, when the adapter
// reports one, "gpu_driver_version" ("a.b.c.d"). No factory: an error log
// and the description alone.
absl::flat_hash_map<std::string, std::string> GetGpuAttributes(
    std::string_view description);

}  // namespace crash_reporter

#endif  // KEST_CRASH_GRAPHICS_DRIVER_INFO_H_
