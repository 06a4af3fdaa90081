// Builds log entries directly, for tests of sinks (for example an entry whose
// severity no logging statement can produce).
#ifndef KEST_BASE_LOG_LOG_ENTRY_TEST_PEER_H_
#define KEST_BASE_LOG_LOG_ENTRY_TEST_PEER_H_

#include <string>

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/log/log_entry.h"
#include "base/log/log_prefix.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

class LogEntryTestPeer {
 public:
  // An entry with the standard prefix, as the logging statement at
  // `file`:`line` on thread `tid` at `time` would have made it.
  static LogEntry Make(absl::LogSeverity severity, absl::string_view file,
                       int line, absl::string_view message,
                       absl::Time time = absl::UnixEpoch(),
                       LogEntry::tid_t tid = 1) {
    LogEntry entry;
    entry.full_filename_ = std::string(file);
    entry.line_ = line;
    entry.severity_ = severity;
    entry.timestamp_ = time;
    entry.tid_ = tid;
    char prefix[256];
    entry.prefix_size_ = FormatLogPrefix(severity, time, tid, Basename(file),
                                         line, prefix, sizeof(prefix));
    entry.text_.assign(prefix, entry.prefix_size_);
    entry.text_.append(message.data(), message.size());
    entry.text_.push_back('\n');
    return entry;
  }
};

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_LOG_ENTRY_TEST_PEER_H_
