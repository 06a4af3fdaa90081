// A child program that writes utility log lines to standard error, for tests
// of the lines the logger writes when no sink is alive.
#include <cstring>
#include <memory>

#include "absl/base/log_severity.h"
#include "absl/time/time.h"
#include "base/log/log_entry_test_peer.h"
#include "base/utility_logger/log_level.h"
#include "base/utility_logger/log_site.h"
#include "base/utility_logger/logger_impl.h"
#include "base/utility_logger/logger_sink.h"
#include "base/utility_logger/thread_identity.h"
#include "base/utility_logger/utility_log.h"

namespace {

using ::tarno::internal::GetLogger;
using ::tarno::internal::LogSite;

// Fixed for the lines whose time the test checks.
const absl::Time kTime = absl::FromUnixMillis(1700000000123);

class WorkerName : public tarno::internal::ThreadNameProvider {
 public:
  std::string ThreadName() const override { return "Worker"; }
};

// FINE is below the default level, so two lines are expected. The bool prints as true because the
// message's stream sets boolalpha, and only the token's value, up to the ampersand, is expected to
// be redacted.
void Levels() {
  TARNO_LOG(FINE) << "fine line";
  TARNO_LOG(INFO) << "info " << 5 << ' ' << true;
  TARNO_LOG(ERROR) << "error access_token=abc&x=1";
}

void NoLine() {
  static const LogSite site{"Fn", "file.cc", 0, "/src/file.cc"};
  GetLogger()->Log(tarno::internal::kLogLevelINFO, site, kTime, "msg", {});
}

void NamedWithContext() {
  // Static because the provider must outlive its installation, which this function never undoes.
  static const WorkerName name;
  tarno::internal::SetCurrentThreadNameProvider(&name);
  tarno::internal::SetCurrentContext("ctx");
  static const LogSite site{"Fn", "file.cc", 12, "/src/file.cc"};
  GetLogger()->Log(tarno::internal::kLogLevelERROR, site, kTime, "msg", {});
}

void ExpiredSink() {
  auto sink = std::make_shared<tarno::internal::LoggerSink>(
      tarno::internal::LoggerSink::kFormatted);
  GetLogger()->SetSinkForTesting(sink);
  // Gives up this function's reference before logging, so that the next line is written with no
  // sink alive and is expected on standard error.
  sink.reset();
  TARNO_LOG(INFO) << "after the sink";
}

void AbseilEntry() {
  GetLogger()->Send(absl::log_internal::LogEntryTestPeer::Make(
      absl::LogSeverity::kWarning, "/src/dir/x.cc", 7, "abseil entry", kTime,
      42));
}

}  // namespace

// Runs one mode per process, so a name, context or sink set by one mode can't affect another. A
// wrong argument count or unknown mode returns 2, which fails the parent test's check for exit
// code 0.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* mode = argv[1];
  if (std::strcmp(mode, "levels") == 0) {
    Levels();
  } else if (std::strcmp(mode, "no_line") == 0) {
    NoLine();
  } else if (std::strcmp(mode, "named_with_context") == 0) {
    NamedWithContext();
  } else if (std::strcmp(mode, "expired_sink") == 0) {
    ExpiredSink();
  } else if (std::strcmp(mode, "abseil_entry") == 0) {
    AbseilEntry();
  } else {
    return 2;
  }
  return 0;
}
