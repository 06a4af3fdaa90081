// Flags of the buffer and byte-stream code, registered at start-up and kept
// at their defaults: nothing sets or reads them.
#include <cstdint>

#include "absl/flags/flag.h"
#include "base/coding/hot_cold_hint.h"

ABSL_FLAG(HotColdHint, databuffer_hotcold_hint, HotColdHint{255},
          "Memory-placement hint for the blocks of data buffers (0 to 255).");
ABSL_FLAG(int64_t, databuffer_copy_threshold_percent, 75,
          "Copy rather than share DataBufferBlocks that are using (sharing) "
          "less than this percent of capacity.");

ABSL_RETIRED_FLAG(bool, databuffer_expensive_check, false, "Retired.");
ABSL_RETIRED_FLAG(int64_t, copy_sharing_threshold, 0, "Retired.");
