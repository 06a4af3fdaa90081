// tarno::internal::LoggerSink: an object that takes the utility logger's
// lines in place of standard error while it is alive.
#ifndef KEST_BASE_UTILITY_LOGGER_LOGGER_SINK_H_
#define KEST_BASE_UTILITY_LOGGER_LOGGER_SINK_H_

#include <optional>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/utility_logger/log_segment.h"
#include "base/utility_logger/log_site.h"

namespace tarno {
namespace internal {

class LoggerSink {
 public:
  // Kind 0 takes formatted lines, kind 1 structured lines, other kinds
  // nothing. The kind never changes.
  static constexpr int kFormatted = 0;
  static constexpr int kStructured = 1;

  explicit LoggerSink(int kind) : kind_(kind) {}
  virtual ~LoggerSink() = default;

  int kind() const { return kind_; }

  // Kind 0: one line with its prefix, already redacted. `time` is the time
  // given by the caller, if any.
  virtual void LogFormatted(int level, std::optional<absl::Time> time,
                            absl::string_view text);

  // Kind 1: one line as its parts; `message` is neither prefixed nor
  // redacted, `segments` mark its literal texts.
  virtual void LogStructured(int level, std::optional<absl::Time> time,
                             const LogSite& site, absl::string_view message,
                             std::vector<LogSegment> segments);

 private:
  const int kind_;
};

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_LOGGER_SINK_H_
