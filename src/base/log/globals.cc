// Process-wide logging settings.
#include "base/log/globals.h"

#include <atomic>

#include "absl/base/call_once.h"
#include "base/init/environment.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace {

std::atomic<int> g_min_log_level{static_cast<int>(absl::LogSeverityAtLeast::kInfo)};
std::atomic<bool> g_initialized{false};
std::atomic<bool> g_suppress_sigabrt_trace{false};

// The stderr threshold holds kThresholdUnset until it is first read or set.
constexpr int kThresholdUnset = -1000;
std::atomic<int> g_stderr_threshold{kThresholdUnset};

// The flags logtostderr and alsologtostderr read the same two variables and
// report their parse failures, so they are read quietly here.
int StderrThresholdFromEnvironment() {
  if (murvo::BoolFromEnvironmentQuietly("VOSTRA_LOGTOSTDERR", false) ||
      murvo::BoolFromEnvironmentQuietly("VOSTRA_ALSOLOGTOSTDERR", false)) {
    return 0;
  }
  return murvo::Int32FromEnvironment(
      "VOSTRA_STDERRTHRESHOLD",
      static_cast<int>(absl::LogSeverityAtLeast::kError));
}

// Reading the environment may log a parse failure, and writing that entry
// reads the threshold again; on the reading thread that nested read gets
// ERROR rather than waiting for itself.
thread_local bool t_reading_environment = false;

}  // namespace

absl::LogSeverityAtLeast MinLogLevel() {
  return static_cast<absl::LogSeverityAtLeast>(
      g_min_log_level.load(std::memory_order_acquire));
}

void SetMinLogLevel(absl::LogSeverityAtLeast severity) {
  g_min_log_level.store(static_cast<int>(severity), std::memory_order_release);
}

absl::LogSeverityAtLeast StderrThreshold() {
  int threshold = g_stderr_threshold.load(std::memory_order_acquire);
  if (threshold == kThresholdUnset) {
    if (t_reading_environment) return absl::LogSeverityAtLeast::kError;
    static absl::once_flag once;
    absl::call_once(once, [] {
      t_reading_environment = true;
      const int from_environment = StderrThresholdFromEnvironment();
      t_reading_environment = false;
      int expected = kThresholdUnset;
      // A threshold set meanwhile wins over the default.
      g_stderr_threshold.compare_exchange_strong(expected, from_environment,
                                                 std::memory_order_acq_rel);
    });
    threshold = g_stderr_threshold.load(std::memory_order_acquire);
  }
  return static_cast<absl::LogSeverityAtLeast>(threshold);
}

void SetStderrThreshold(absl::LogSeverityAtLeast severity) {
  g_stderr_threshold.store(static_cast<int>(severity),
                           std::memory_order_release);
}

void InitializeLog() { g_initialized.store(true, std::memory_order_release); }

namespace log_internal {

bool IsInitialized() { return g_initialized.load(std::memory_order_acquire); }

bool SuppressSigabortTrace() {
  return g_suppress_sigabrt_trace.load(std::memory_order_acquire);
}

void SetSuppressSigabortTrace(bool suppress) {
  g_suppress_sigabrt_trace.store(suppress, std::memory_order_release);
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
