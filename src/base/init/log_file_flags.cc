// Flags of file logging and of logging to standard error. Defaults may come
// from the environment; each is read once, on first use.
#include "base/init/log_file_flags.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/flags/flag.h"
#include "base/init/environment.h"
#include "base/log/globals.h"

namespace murvo {
namespace {

std::atomic<int> log_buf_level{0};

// The flag's default generator may run more than once; the environment is
// read only the first time.
const std::string& LogDirDefault() {
  static const std::string* const value = [] {
    std::optional<std::string> dir = NonEmptyEnvironmentValue("VOSTRA_LOG_DIR");
    if (!dir) dir = NonEmptyEnvironmentValue("TEST_TMPDIR");
    return new std::string(dir.value_or(""));
  }();
  return *value;
}

bool LogToStderrDefault() {
  static const bool value = BoolFromEnvironment("VOSTRA_LOGTOSTDERR", false);
  return value;
}

bool AlsoLogToStderrDefault() {
  static const bool value = BoolFromEnvironment("VOSTRA_ALSOLOGTOSTDERR", false);
  return value;
}

void UpdateStderrThreshold();

}  // namespace

int LogBufLevel() { return log_buf_level.load(std::memory_order_relaxed); }

}  // namespace murvo

ABSL_FLAG(std::string, log_dir, murvo::LogDirDefault(),
          "If set, log files are written into this directory.");
ABSL_FLAG(std::string, log_link, "",
          "If set, symbolic links to the latest log files are made here.");
ABSL_FLAG(bool, logtostderr, murvo::LogToStderrDefault(),
          "If true, log entries go to standard error instead of log files.")
    .OnUpdate(murvo::UpdateStderrThreshold);
ABSL_FLAG(bool, alsologtostderr, murvo::AlsoLogToStderrDefault(),
          "If true, log entries go to standard error as well as to log files.")
    .OnUpdate(murvo::UpdateStderrThreshold);
ABSL_FLAG(int, logbuflevel, 0,
          "Entries at or below this severity are buffered by file logging; "
          "-1 buffers nothing.")
    .OnUpdate([] {
      murvo::log_buf_level.store(absl::GetFlag(FLAGS_logbuflevel),
                                 std::memory_order_relaxed);
    });
ABSL_FLAG(bool, threaded_logging, true,
          "If true, log files are written by a background thread.");

namespace murvo {
namespace {

// Either flag sends everything to standard error; otherwise at least ERROR
// goes there.
void UpdateStderrThreshold() {
  if (absl::GetFlag(FLAGS_logtostderr) || absl::GetFlag(FLAGS_alsologtostderr)) {
    absl::SetStderrThreshold(absl::LogSeverityAtLeast::kInfo);
  } else {
    absl::SetStderrThreshold(
        std::max(absl::StderrThreshold(), absl::LogSeverityAtLeast::kError));
  }
}

}  // namespace
}  // namespace murvo
