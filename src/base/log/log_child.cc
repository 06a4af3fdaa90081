// Child program for the logging tests of once-per-process behaviour: each
// mode (argv[1]) logs a few entries and exits or dies.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "absl/base/internal/raw_logging.h"
#include "base/log/globals.h"
#include "base/log/log.h"
#include "base/log/log_sink.h"
#include "base/log/log_sink_registry.h"

namespace {

// Reports what it receives on standard output, so the parent can tell sink
// traffic from standard-error traffic.
class StdoutSink : public absl::LogSink {
 public:
  void Send(const absl::LogEntry& entry) override {
    std::printf("sink %s %s%s\n", absl::LogSeverityName(entry.log_severity()),
                std::string(entry.text_message()).c_str(),
                entry.stacktrace().empty() ? "" : " with-trace");
    std::fflush(stdout);
  }
  void Flush() override {
    std::printf("sink flushed\n");
    std::fflush(stdout);
  }
};

void LogEachSeverityBelowFatal() {
  LOG(INFO) << "info entry";
  LOG(WARNING) << "warning entry";
  LOG(ERROR) << "error entry";
}

int Run(const std::string& mode) {
  if (mode == "two_entries") {
    LOG(INFO) << "first entry";
    LOG(INFO) << "second entry";
  } else if (mode == "severities") {
    LogEachSeverityBelowFatal();
  } else if (mode == "initialized") {
    absl::InitializeLog();
    LogEachSeverityBelowFatal();
  } else if (mode == "buffered_stderr") {
    // With a fully buffered stderr, an entry flushed at once precedes the
    // marker written straight to the descriptor; an unflushed one follows it
    // (written at exit).
    static char buffer[1 << 16];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof(buffer));
    LOG(WARNING) << "warning entry";
    LOG(ERROR) << "error entry";
    LOG(INFO) << "info entry";
    constexpr char kMarker[] = "marker\n";
    if (write(STDERR_FILENO, kMarker, sizeof(kMarker) - 1) < 0) return 1;
  } else if (mode == "raw_log") {
    ABSL_RAW_LOG(INFO, "raw entry %d", 42);
  } else if (mode == "raw_log_initialized") {
    absl::InitializeLog();
    ABSL_RAW_LOG(INFO, "raw info entry");
    ABSL_RAW_LOG(WARNING, "raw warning entry");
  } else if (mode == "raw_fatal") {
    ABSL_RAW_LOG(FATAL, "raw fatal entry");
  } else if (mode == "internal_fatal") {
    ABSL_INTERNAL_LOG(FATAL, "internal fatal entry");
  } else if (mode == "sink_fatal") {
    static StdoutSink sink;
    absl::AddLogSink(&sink);
    LOG(FATAL) << "fatal entry";
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return Run(argv[1]);
}
