// Flag limiting the process's virtual memory.
#include "absl/flags/flag.h"

#include <cstdint>

ABSL_FLAG(int32_t, virtual_memory_limit_mb, 0,
          "Virtual memory limit of the process in MiB; 0 sets no limit.");
