// Source of time-zone data for abseil's time library: the system's zone files,
// with a compiled-in copy of the most needed zone when those cannot be read.
// Installed process-wide at start-up.
#ifndef KEST_BASE_INIT_ZONE_INFO_SOURCE_H_
#define KEST_BASE_INIT_ZONE_INFO_SOURCE_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace murvo {

using ZoneInfoSourceFallback =
    std::function<std::unique_ptr<absl::time_internal::cctz::ZoneInfoSource>(
        const std::string&)>;

// The zone data for `name`: "Etc/Unknown" is read as "Etc/GMT"; the data
// compiled in for "mem:"-prefixed or plain names (none at present); else what
// `fallback` (abseil's loader) finds; else the critical copy of the zone
// (name optionally prefixed "crit:"); else null.
std::unique_ptr<absl::time_internal::cctz::ZoneInfoSource> VostraZoneInfoSource(
    const std::string& name, const ZoneInfoSourceFallback& fallback);

}  // namespace murvo

#endif  // KEST_BASE_INIT_ZONE_INFO_SOURCE_H_
