// The utility logger: sink hand-off, standard-error output, line prefixes
// and per-file patterns.
#include "base/utility_logger/logger_impl.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/utility_logger/glob_match.h"
#include "base/utility_logger/log_level.h"
#include "base/utility_logger/redact_secrets.h"
#include "base/utility_logger/thread_identity.h"
#include "platform/win32/processthreadsapi.h"

namespace tarno {
namespace internal {

// Routes each log line to one destination: the live sink, in the form its kind asks for, or
// standard error when no sink is alive. Entries from abseil are turned into a level and a site by
// Send and then take the same path through Log. Formatted and standard-error lines get their
// prefix and redaction from FormatLogPrefix, while structured sinks get the raw parts. The mutex
// guards the sink and the patterns, and is held only to read or replace them, not during output.
void LoggerImpl::Log(int level, const LogSite& site,
                     std::optional<absl::Time> time, absl::string_view message,
                     const std::vector<LogSegment>& segments) {
  // The shared pointer keeps the sink alive until the hand-off is done, even if its owner lets go
  // meanwhile.
  if (std::shared_ptr<LoggerSink> sink = LiveSink()) {
    if (sink->kind() == LoggerSink::kStructured) {
      sink->LogStructured(level, time, site, message, segments);
    } else if (sink->kind() == LoggerSink::kFormatted) {
      sink->LogFormatted(level, time, FormatLogPrefix(site, message));
    }
    // A live sink of any other kind ends here too: its line is dropped and does not fall back to
    // standard error.
    return;
  }
  // UTC with three fractional digits: 1000 seconds after the Unix epoch gives
  // "1970-01-01T00:16:40.000Z".
  const std::string when = absl::FormatTime(
      "%Y-%m-%dT%H:%M:%E3SZ", time.value_or(absl::Now()), absl::UTCTimeZone());
  const std::string text = FormatLogPrefix(site, message);
  // One formatted write, so that lines of concurrent threads do not mix.
  std::fprintf(stderr, "%s%c %s\n", when.c_str(), LogLevelLetter(level),
               text.c_str());
  std::fflush(stderr);
}

// Log looks the sink up again, so a sink that dies after the check here sends the line to standard
// error in the logger's own format.
void LoggerImpl::Send(const absl::LogEntry& entry) {
  if (LiveSink() == nullptr) {
    std::fprintf(stderr, "%s",
                 entry.text_message_with_prefix_and_newline_c_str());
    std::fflush(stderr);
    return;
  }
  const int level = entry.log_severity() >= absl::LogSeverity::kError
                        ? kLogLevelERROR
                        : kLogLevelINFO;
  // The site's texts must be NUL-terminated; the entry's views need not be.
  const std::string full_path(entry.source_filename());
  const std::string base_name(entry.source_basename());
  // The site borrows from the two local strings, so its pointers are valid only until Log returns;
  // a sink that keeps them must copy the text.
  const LogSite site{"UNKNOWN", base_name.c_str(), entry.source_line(),
                     full_path.c_str()};
  Log(level, site, entry.timestamp(), entry.text_message(), {});
}

// Scans the whole list without stopping at a match, so later patterns override earlier ones:
// {"posix*", 2} then {"posix_util", 0} gives 0 for "posix_util".
int LoggerImpl::PatternLevel(absl::string_view name) const {
  absl::MutexLock lock(&mutex_);
  int level = kLogLevelUNASSIGNED;
  for (const LogLevelPattern& p : patterns_) {
    if (GlobMatch(p.pattern, name)) level = p.level;
  }
  return level;
}

void LoggerImpl::SetSinkForTesting(std::weak_ptr<LoggerSink> sink) {
  absl::MutexLock lock(&mutex_);
  sink_ = std::move(sink);
}

void LoggerImpl::SetPatternsForTesting(std::vector<LogLevelPattern> patterns) {
  absl::MutexLock lock(&mutex_);
  patterns_ = std::move(patterns);
}

// Null when no sink was installed or the last owner has released it; otherwise the caller shares
// ownership while it holds the result.
std::shared_ptr<LoggerSink> LoggerImpl::LiveSink() const {
  absl::MutexLock lock(&mutex_);
  return sink_.lock();
}

LoggerImpl* GetLogger() {
  static LoggerImpl* const logger = new LoggerImpl;
  return logger;
}

std::string FormatLogPrefix(const LogSite& site, absl::string_view message) {
  std::string text;
  if (GetLogger()->prefix_mode() == 1) {
    const std::string context = CurrentContext();
    // An empty context adds nothing, rather than an empty pair of brackets.
    const std::string bracketed =
        context.empty() ? std::string() : absl::StrCat("[", context, "]");
    if (site.line != 0) {
      text = absl::StrFormat("[%u:%s]%s %s:%i:%s ", GetCurrentThreadId(),
                             CurrentThreadName(), bracketed,
                             site.file_base_name, site.line, site.function);
    } else {
      text = absl::StrFormat("[%u:%s]%s %s:%s ", GetCurrentThreadId(),
                             CurrentThreadName(), bracketed,
                             site.file_base_name, site.function);
    }
  }
  absl::StrAppend(&text, message);
  // Runs last and in every prefix mode, so it covers the context and names in the prefix as well
  // as the message.
  RedactSecrets(&text);
  return text;
}

}  // namespace internal
}  // namespace tarno
