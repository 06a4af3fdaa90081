// Test-only: the adapters that DXGI factories list instead of the machine's.
#ifndef KEST_PLATFORM_WIN32_TESTING_GRAPHICS_ADAPTERS_H_
#define KEST_PLATFORM_WIN32_TESTING_GRAPHICS_ADAPTERS_H_

#include <vector>

#include "platform/win32/drm_adapters.h"

namespace kest::win32::testing {

// Factories created from now on list exactly `adapters` (an empty list: no
// adapter at all), until ClearGraphicsAdaptersForTesting.
void SetGraphicsAdaptersForTesting(std::vector<GraphicsAdapter> adapters);
void ClearGraphicsAdaptersForTesting();

}  // namespace kest::win32::testing

#endif  // KEST_PLATFORM_WIN32_TESTING_GRAPHICS_ADAPTERS_H_
