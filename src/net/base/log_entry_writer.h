// LogEntryWriter: where the network stack's finished log lines go. The
// process-wide writer writes them to standard error.
#ifndef KEST_NET_BASE_LOG_ENTRY_WRITER_H_
#define KEST_NET_BASE_LOG_ENTRY_WRITER_H_

#include <string>

#include "absl/synchronization/mutex.h"
#include "net/base/log_severity.h"

namespace orvo::port {

class LogEntryWriter {
 public:
  virtual ~LogEntryWriter() = default;
  // Writes one entry: the severity's name, a blank, `text` and a line feed.
  virtual void Write(Severity severity, const std::string& text) = 0;
};

// The process-wide writer (to standard error), made on first use and
// deleted at exit after every singleton registered later.
LogEntryWriter* GetLogEntryWriter();

// The mutex that makes each entry and each stack dump one uninterrupted
// write.
absl::Mutex& LogMutex();

}  // namespace orvo::port

#endif  // KEST_NET_BASE_LOG_ENTRY_WRITER_H_
