// CapturingLogger: the line-keeping Logger of the test kit.
#include "config/core/testing/capturing_logger.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Appends each log call to one list under a mutex and lets a test read it back as whole records,
// bare messages or a count. The list and message readers return copies made under the lock, so a
// result stays fixed while other threads go on logging.
void CapturingLogger::Log(int severity, const std::string& message,
                          absl::SourceLocation location) {
  absl::MutexLock lock(&mu_);
  // A null file name becomes an empty string, since a std::string must not be built from a null
  // pointer.
  lines_.push_back(Line{severity, message, location.line(),
                        location.file_name() ? location.file_name() : ""});
}

std::vector<CapturingLogger::Line> CapturingLogger::lines() {
  absl::MutexLock lock(&mu_);
  return lines_;
}

std::vector<std::string> CapturingLogger::messages() {
  absl::MutexLock lock(&mu_);
  std::vector<std::string> messages;
  for (const Line& line : lines_) messages.push_back(line.message);
  return messages;
}

int CapturingLogger::Count(int severity, const std::string& message) {
  absl::MutexLock lock(&mu_);
  int n = 0;
  for (const Line& line : lines_) {
    if (line.severity == severity && line.message == message) ++n;
  }
  return n;
}

void CapturingLogger::Clear() {
  absl::MutexLock lock(&mu_);
  lines_.clear();
}

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments
