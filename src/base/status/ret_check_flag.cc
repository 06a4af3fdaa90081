// Start-up registration of the return-check flag; nothing in this program
// reads it, it exists so that the flag registry holds it.
#include "absl/flags/flag.h"

ABSL_FLAG(bool, ret_check_abort_on_failure, false,
          "Forces RET_CHECK* macros to behave like CHECK and crash the process "
          "on failure.");
