// Default operations of a LoggerSink: a sink takes only the lines of its kind.
#include "base/utility_logger/logger_sink.h"

#include <optional>
#include <vector>

namespace tarno {
namespace internal {

void LoggerSink::LogFormatted(int, std::optional<absl::Time>,
                              absl::string_view) {}

void LoggerSink::LogStructured(int, std::optional<absl::Time>, const LogSite&,
                               absl::string_view, std::vector<LogSegment>) {}

}  // namespace internal
}  // namespace tarno
