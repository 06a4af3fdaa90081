// FileTimeToTime.
#include "base/file/file_stat.h"

#include <cstdint>

namespace tarno::util {
namespace {

// 1601-01-01 00:00:00 UTC, the origin of Windows file times.
constexpr absl::Time kFileTimeEpoch = absl::FromUnixSeconds(-11644473600);
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

}  // namespace

absl::Time FileTimeToTime(const FILETIME& file_time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) |
      file_time.dwLowDateTime;
  // Whole seconds and leftover ticks are added separately so that the scaling by 100 cannot
  // overflow: the remainder stays below 10,000,000. For example, 12,345,678 ticks give 1 second
  // plus 234,567,800 nanoseconds.
  const std::uint64_t seconds = ticks / kTicksPerSecond;
  const std::uint64_t remainder = ticks % kTicksPerSecond;
  return kFileTimeEpoch + absl::Seconds(static_cast<std::int64_t>(seconds)) +
         absl::Nanoseconds(static_cast<std::int64_t>(remainder) * 100);
}

}  // namespace tarno::util
