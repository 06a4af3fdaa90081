// CapturingLogger: a core Logger for tests that keeps every line it is given.
#ifndef KEST_CONFIG_CORE_TESTING_CAPTURING_LOGGER_H_
#define KEST_CONFIG_CORE_TESTING_CAPTURING_LOGGER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "config/core/logger.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Thread-safe.
class CapturingLogger : public Logger {
 public:
  struct Line {
    int severity;
    std::string message;
    uint32_t line;
    std::string file;
  };

  void Log(int severity, const std::string& message,
           absl::SourceLocation location) override;

  std::vector<Line> lines();
  // The messages alone, in order.
  std::vector<std::string> messages();
  // How many lines carry exactly `message` at `severity`.
  int Count(int severity, const std::string& message);
  void Clear();

 private:
  absl::Mutex mu_;
  std::vector<Line> lines_ ABSL_GUARDED_BY(mu_);
};

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TESTING_CAPTURING_LOGGER_H_
