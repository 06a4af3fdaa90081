// Line format and the one process-wide switch of the crash-dump logging.
#include "platform/crashdump/logging.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace crashpad::logging {
namespace {

// Builds a prefixed line for each log message and writes it to standard error, provided the switch
// here has been turned on. The switch is atomic, so threads may log while another turns it on, and
// nothing here turns it off again.
std::atomic<bool> g_to_standard_error{false};

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kInfo:
      return "INFO";
    case Severity::kWarning:
      return "WARNING";
    case Severity::kError:
      return "ERROR";
  }
  return "UNKNOWN";
}

std::string Prefix(Severity severity, const char* file, int line) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Keeps what follows the last slash: "platform/crashdump/logging.cc" is logged as "logging.cc".
  // tm_mon counts from 0, hence the + 1 below, and snprintf cuts a prefix that would overflow the
  // buffer.
  const char* slash = std::strrchr(file, '/');
  char prefix[512];
  std::snprintf(prefix, sizeof prefix,
                "[%d:%ld:%02d%02d/%02d%02d%02d.%06ld:%s:%s(%d)] ",
                static_cast<int>(getpid()),
                static_cast<long>(syscall(SYS_gettid)), local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(now.tv_usec), SeverityName(severity),
                slash != nullptr ? slash + 1 : file, line);
  return prefix;
}

}  // namespace

void LogToStandardError() { g_to_standard_error.store(true); }

bool IsLoggingToStandardError() { return g_to_standard_error.load(); }

void WriteLogLine(Severity severity, const char* file, int line,
                  std::string_view message) {
  // Tested before Prefix, so a dropped line costs no clock or thread id calls.
  if (!g_to_standard_error.load()) return;
  // One fwrite per line, so that lines of two threads never interleave.
  std::string text = Prefix(severity, file, line);
  text.append(message);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace crashpad::logging
