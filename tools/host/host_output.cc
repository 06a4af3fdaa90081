// Serialised, flushed output lines of the host.
#include "tools/host/host_output.h"

#include <cstdio>

#include "absl/synchronization/mutex.h"

namespace kest::host {

void PrintLine(absl::string_view line) {
  static absl::Mutex* const mu = new absl::Mutex;
  absl::MutexLock lock(mu);
  std::fprintf(stdout, "host: %.*s\n", static_cast<int>(line.size()),
               line.data());
  std::fflush(stdout);
}

}  // namespace kest::host
