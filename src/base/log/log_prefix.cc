// Formats the standard prefix in local time.
#include "base/log/log_prefix.h"

#include <cstdio>

#include "absl/time/civil_time.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

// Loading the local zone may itself log (the zone-source hook raw-logs a
// fallback); a prefix formatted during that load uses UTC instead of waiting
// for the load to finish on the same thread.
thread_local bool t_loading_local_zone = false;

absl::TimeZone PrefixTimeZone() {
  if (t_loading_local_zone) return absl::UTCTimeZone();
  t_loading_local_zone = true;
  static const absl::TimeZone* const zone =
      new absl::TimeZone(absl::LocalTimeZone());
  t_loading_local_zone = false;
  return *zone;
}

}  // namespace

absl::string_view Basename(absl::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == absl::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t FormatLogPrefix(absl::LogSeverity severity, absl::Time time,
                            std::uint32_t tid, absl::string_view basename,
                            int line, char* buf, std::size_t size) {
  if (size == 0) return 0;
  const absl::TimeZone::CivilInfo civil = PrefixTimeZone().At(time);
  const long long micros =
      absl::ToInt64Microseconds(civil.subsecond);
  const int written = std::snprintf(
      buf, size, "%c%02d%02d %02d:%02d:%02d.%06lld %7u %.*s:%d] ",
      absl::LogSeverityName(severity)[0], civil.cs.month(), civil.cs.day(),
      civil.cs.hour(), civil.cs.minute(), civil.cs.second(), micros, tid,
      static_cast<int>(basename.size()), basename.data(), line);
  if (written < 0) {
    buf[0] = '\0';
    return 0;
  }
  return static_cast<std::size_t>(written) < size
             ? static_cast<std::size_t>(written)
             : size - 1;
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
