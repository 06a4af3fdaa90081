// Flag choosing how the process locks its memory.
#include "absl/flags/flag.h"

#include <string>

ABSL_FLAG(std::string, mlock_style, "",
          "How to lock the process's pages in memory; empty locks nothing.");
