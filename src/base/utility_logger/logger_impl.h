// tarno::internal::LoggerImpl: the utility library's process-wide logger,
// which writes to a LoggerSink while one is alive and to standard error
// otherwise.
#ifndef KEST_BASE_UTILITY_LOGGER_LOGGER_IMPL_H_
#define KEST_BASE_UTILITY_LOGGER_LOGGER_IMPL_H_

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/log/log_entry.h"
#include "base/log/log_sink.h"
#include "base/utility_logger/log_segment.h"
#include "base/utility_logger/log_site.h"
#include "base/utility_logger/logger_sink.h"

namespace tarno {
namespace internal {

// A glob over file base names (cut at their first '.') and the minimum level
// of the files it matches.
struct LogLevelPattern {
  std::string pattern;
  int level;
};

class LoggerImpl : public absl::LogSink {
 public:
  LoggerImpl() = default;
  LoggerImpl(const LoggerImpl&) = delete;
  LoggerImpl& operator=(const LoggerImpl&) = delete;

  // Hands one line to the live sink, or writes it to standard error as
  // "<UTC time><level letter> <prefix><message>\n" (the current time when
  // `time` is empty).
  void Log(int level, const LogSite& site, std::optional<absl::Time> time,
           absl::string_view message, const std::vector<LogSegment>& segments);

  // abseil's sink operation: with a live sink, the entry becomes a line of
  // level INFO (INFO, WARNING) or ERROR (ERROR, FATAL); without one the
  // entry's own text goes to standard error.
  void Send(const absl::LogEntry& entry) override;

  // The minimum level of the files matching the last of the patterns that
  // matches `name`, or UNASSIGNED.
  int PatternLevel(absl::string_view name) const ABSL_LOCKS_EXCLUDED(mutex_);

  int prefix_mode() const {
    return prefix_mode_.load(std::memory_order_relaxed);
  }

  // Test-only: the program installs no sink, sets no pattern and keeps the
  // prefix mode. A call site keeps the level it computed on first use.
  void SetSinkForTesting(std::weak_ptr<LoggerSink> sink)
      ABSL_LOCKS_EXCLUDED(mutex_);
  void SetPatternsForTesting(std::vector<LogLevelPattern> patterns)
      ABSL_LOCKS_EXCLUDED(mutex_);
  void SetPrefixModeForTesting(int mode) {
    prefix_mode_.store(mode, std::memory_order_relaxed);
  }

 private:
  std::shared_ptr<LoggerSink> LiveSink() const ABSL_LOCKS_EXCLUDED(mutex_);

  // The sink is held weakly so that a line never reaches one being destroyed.
  std::weak_ptr<LoggerSink> sink_ ABSL_GUARDED_BY(mutex_);
  // 1: every line carries the prefix of FormatLogPrefix; other values: none.
  std::atomic<int> prefix_mode_{1};
  mutable absl::Mutex mutex_;
  std::vector<LogLevelPattern> patterns_ ABSL_GUARDED_BY(mutex_);
};

// The process-wide logger, made on first use and never destroyed.
LoggerImpl* GetLogger();

// The line text for `message` from `site`: with prefix mode 1 the prefix
// "[tid:thread name][context] file:line:function " (without ":line" when the
// site has none, without "[context]" when it is empty), then the message;
// secrets redacted.
std::string FormatLogPrefix(const LogSite& site, absl::string_view message);

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_LOGGER_IMPL_H_
