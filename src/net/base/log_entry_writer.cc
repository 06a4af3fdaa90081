// The process-wide log-entry writer to standard error and the log mutex.
#include "net/base/log_entry_writer.h"

#include <atomic>
#include <iostream>

#include "net/base/static_deleter.h"

namespace orvo::port {
namespace {

class CerrLogEntryWriter : public LogEntryWriter {
 public:
  void Write(Severity severity, const std::string& text) override {
    std::cerr << SeverityName(severity) << " " << text << "\n";
    std::cerr.flush();
  }
};

std::atomic<LogEntryWriter*> writer_slot{nullptr};

}  // namespace

absl::Mutex& LogMutex() {
  static absl::Mutex* mutex = new absl::Mutex;  // Never destroyed.
  return *mutex;
}

LogEntryWriter* GetLogEntryWriter() {
  return base::GetOrMakeSingleton<LogEntryWriter>(
      writer_slot, "port::LogEntryWriter*",
      [] { return new CerrLogEntryWriter; });
}

}  // namespace orvo::port
