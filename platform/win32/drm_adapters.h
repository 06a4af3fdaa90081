// The graphics adapters behind DXGI: read from the kernel's DRM class folder
// (one per "cardN" entry with a PCI device), or a list a test set.
#ifndef KEST_PLATFORM_WIN32_DRM_ADAPTERS_H_
#define KEST_PLATFORM_WIN32_DRM_ADAPTERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/dxgi.h"

namespace kest::win32 {

struct GraphicsAdapter {
  DXGI_ADAPTER_DESC desc;
  // Four 16-bit fields, most significant first; none when not reported.
  std::optional<uint64_t> driver_version;
};

// The cards of `drm_class_folder` in card-number order. Each card needs
// device/vendor and device/device (hexadecimal, as the kernel writes them);
// cards without them (not PCI devices) and connector entries are left out.
// The description is "<driver> [<vendor>:<device>]" with the driver's module
// name and the ids as four lowercase hex digits ("i915 [8086:9a49]"), cut to
// 127 characters. Subsystem ids and revision come from
// device/subsystem_vendor, device/subsystem_device and device/revision;
// dedicated video memory from device/mem_info_vram_total and shared system
// memory from device/mem_info_gtt_total where the driver exposes them
// (0 otherwise); the LUID's low part is the card number. The driver version
// is the driver module's version file ("a.b.c[.d]", each field at most
// 65535), when there is one.
std::vector<GraphicsAdapter> ReadDrmAdapters(const std::string& drm_class_folder);

// The adapters a new factory lists: the test list when one is set, else
// those of /sys/class/drm.
std::vector<GraphicsAdapter> CurrentGraphicsAdapters();

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_DRM_ADAPTERS_H_
