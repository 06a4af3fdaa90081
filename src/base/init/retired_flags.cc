// Names of flags that no longer exist, kept so that a command line naming
// them is accepted and ignored.
#include <cstdint>

#include "absl/flags/flag.h"

ABSL_RETIRED_FLAG(int32_t, b_26741429_log_level, 0, "Retired.");
ABSL_RETIRED_FLAG(bool, enable_absl_hardening, false, "Retired.");
ABSL_RETIRED_FLAG(bool, cord_enable_btree, false, "Retired.");
ABSL_RETIRED_FLAG(bool, cord_enable_ring_buffer, false, "Retired.");
