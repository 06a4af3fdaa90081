// Builds the entry of a logging statement and routes it: the statement's own
// sinks, the default destinations, the registered sinks; FATAL then ends the
// process.
#include "base/log/log_message.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "base/log/default_destinations.h"
#include "base/log/globals.h"
#include "base/log/log_entry.h"
#include "base/log/log_prefix.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_sink_set.h"
#include "base/log/stack_trace_text.h"
#include "platform/win32/processthreadsapi.h"

namespace absl {
// Collects a statement's text and settings in Data while operands are streamed, and turns them
// into a LogEntry only when the destructor calls Flush. Flush formats the prefix, joins it with
// the message and hands the entry to the destinations in a fixed order. Ending the process is left
// to the destructors, so a FATAL statement aborts even when the minimum level keeps its entry from
// being written.
ABSL_NAMESPACE_BEGIN
namespace log_internal {

struct LogMessage::Data {
  // Not owned; Flush copies it into the entry.
  absl::string_view file;
  int line = 0;
  absl::LogSeverity severity = absl::LogSeverity::kInfo;
  int verbose_level = absl::LogEntry::kNoVerbosityLevel;
  absl::Time timestamp;
  absl::LogEntry::tid_t tid = 0;
  std::ostringstream stream;
  std::vector<absl::LogSink*> extra_sinks;
  bool extra_sinks_only = false;
  bool flushed = false;
};

LogMessage::LogMessage(const char* file, int line, absl::LogSeverity severity)
    : data_(new Data) {
  data_->file = file;
  data_->line = line;
  data_->severity = severity;
  // Taken when the statement starts, so slow operands do not move the entry's time.
  data_->timestamp = absl::Now();
  data_->tid = GetCurrentThreadId();
}

LogMessage::~LogMessage() {
  Flush();
  if (data_->severity == absl::LogSeverity::kFatal) Die();
}

LogMessage& LogMessage::AtLocation(absl::string_view file, int line) {
  data_->file = file;
  data_->line = line;
  return *this;
}

LogMessage& LogMessage::ToSinkAlso(absl::LogSink* sink) {
  if (sink != nullptr) data_->extra_sinks.push_back(sink);
  return *this;
}

// Discards sinks added earlier in the statement. A null sink leaves the list empty, while a later
// ToSinkAlso can still extend it.
LogMessage& LogMessage::ToSinkOnly(absl::LogSink* sink) {
  data_->extra_sinks.clear();
  ToSinkAlso(sink);
  data_->extra_sinks_only = true;
  return *this;
}

LogMessage& LogMessage::WithVerbosity(int verbose_level) {
  data_->verbose_level = verbose_level < 0 ? absl::LogEntry::kNoVerbosityLevel
                                           : verbose_level;
  return *this;
}

LogMessage& LogMessage::operator<<(
    std::ostream& (*manipulator)(std::ostream&)) {
  stream() << manipulator;
  return *this;
}

std::ostream& LogMessage::stream() { return data_->stream; }

void LogMessage::Flush() {
  if (data_->flushed) return;
  data_->flushed = true;
  const bool fatal = data_->severity == absl::LogSeverity::kFatal;
  if (data_->severity < MinLogLevel()) return;

  absl::LogEntry entry;
  entry.full_filename_ = std::string(data_->file);
  entry.line_ = data_->line;
  entry.severity_ = data_->severity;
  entry.verbose_level_ = data_->verbose_level;
  entry.timestamp_ = data_->timestamp;
  entry.tid_ = data_->tid;
  // A prefix too long for the buffer is cut to 511 characters, and the whole message still follows
  // it.
  char prefix[512];
  entry.prefix_size_ =
      FormatLogPrefix(entry.severity_, entry.timestamp_, entry.tid_,
                      Basename(entry.full_filename_), entry.line_, prefix,
                      sizeof(prefix));
  entry.text_.reserve(entry.prefix_size_ + 64);
  entry.text_.assign(prefix, entry.prefix_size_);
  entry.text_.append(data_->stream.str());
  entry.text_.push_back('\n');

  if (fatal) {
    // The message reaches standard error before anything that might fail
    // (a sink); the stack trace then goes with the entry.
    WriteToStderr(entry.text_, entry.severity_);
    // A non-empty trace makes SendToDefaultDestinations write the trace instead of the text, so
    // the message above is not repeated on standard error.
    entry.stacktrace_ = "*** Check failure stack trace: ***\n";
    murvo::AppendCurrentStackTraceFrames(&entry.stacktrace_);
  }

  if (!data_->extra_sinks_only) SendToDefaultDestinations(entry);
  // A sink added twice is sent the entry twice.
  for (absl::LogSink* sink : data_->extra_sinks) SendToSink(sink, entry);
  // An entry logged from inside a sink stays out of the sinks.
  if (!data_->extra_sinks_only && !ThreadIsLoggingToLogSink()) {
    SendToRegisteredSinks(entry);
  }

  if (fatal) {
    // Abort runs no destructors, so whatever a sink still buffers has to be flushed now.
    for (absl::LogSink* sink : data_->extra_sinks) FlushSink(sink);
    absl::FlushLogSinks();
  }
}

void LogMessage::Die() {
  // The trace is already written; a failure-signal handler needn't repeat it.
  SetSuppressSigabortTrace(true);
  std::abort();
}

LogMessageFatal::LogMessageFatal(const char* file, int line)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {}

LogMessageFatal::LogMessageFatal(const char* file, int line,
                                 absl::string_view failure)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {
  // The closing space separates streamed text: "one == two" followed by "extra " and 5 reads
  // "Check failed: one == two extra 5".
  stream() << "Check failed: " << failure << " ";
}

LogMessageFatal::~LogMessageFatal() {
  Flush();
  // Die does not return, so the base destructor is not reached.
  Die();
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
