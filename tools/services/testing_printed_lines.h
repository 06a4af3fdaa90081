// Test support: collects the lines the service stand-ins print, from the
// servers' threads.
#ifndef KEST_TOOLS_SERVICES_TESTING_PRINTED_LINES_H_
#define KEST_TOOLS_SERVICES_TESTING_PRINTED_LINES_H_

#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "tools/services/print_line.h"

namespace kest::services::testing {

class PrintedLines {
 public:
  PrintLine Sink() {
    return [this](const std::string& line) {
      absl::MutexLock lock(&mu_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Take() {
    absl::MutexLock lock(&mu_);
    return std::move(lines_);
  }

 private:
  absl::Mutex mu_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mu_);
};

}  // namespace kest::services::testing

#endif  // KEST_TOOLS_SERVICES_TESTING_PRINTED_LINES_H_
