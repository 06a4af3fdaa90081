// Start-up flags for the process's root directory and start-up verbosity.
#include "absl/flags/flag.h"

#include <string>

ABSL_FLAG(std::string, chroot, "",
          "If set, the directory the process changes its root to at start-up.");
ABSL_FLAG(bool, silent_init, false,
          "If true, start-up writes no informational messages.");
