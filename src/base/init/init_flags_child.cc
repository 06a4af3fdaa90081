// Child program for the environment-default tests: prints the flags whose
// defaults come from the environment, and the stderr threshold.
#include <cstdio>
#include <string>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "base/log/globals.h"

int main() {
  for (const char* name : {"logtostderr", "alsologtostderr", "log_dir",
                           "synch_deadlock_detection"}) {
    const absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
    std::printf("%s=%s\n", name,
                flag == nullptr ? "<missing>" : flag->CurrentValue().c_str());
  }
  std::printf("stderrthreshold=%d\n", static_cast<int>(absl::StderrThreshold()));
  return 0;
}
