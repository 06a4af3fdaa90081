// Log entries and check messages of the network stack's own logging.
#include "net/base/logging.h"

#include <signal.h>

#include <cstdlib>

#include "absl/synchronization/mutex.h"
#include "net/base/call_stack.h"
#include "net/base/log_entry_writer.h"

namespace orvo::base {

LogEntry::LogEntry(const char* file, int line, port::Severity severity)
    : severity_(severity) {
  stream_ << "[" << file << ":" << line << "] ";
}

LogEntry::~LogEntry() {
  if (written_) return;
  Write();
  if (severity_ == port::Severity::kFatal) {
    DumpCallStack(port::Severity::kFatal);
    // The breakpoint trap ends the process when no debugger catches it; if
    // one lets the program go on, it still does not return.
    ::raise(SIGTRAP);
    std::abort();
  }
}

void LogEntry::WriteAndAbort() {
  Write();
  DumpCallStack(port::Severity::kFatal);
  std::abort();
}

void LogEntry::Write() {
  written_ = true;
  const std::string text = stream_.str();
  absl::MutexLock lock(&port::LogMutex());
  port::GetLogEntryWriter()->Write(severity_, text);
}

std::string CheckFailureMessage(const char* check_name, const char* expression) {
  std::string message = check_name;
  message += " failed: expression='";
  message += expression;
  message += "' ";
  return message;
}

}  // namespace orvo::base
