// HotColdHint: a memory-placement hint for buffer blocks, an unsigned 8-bit
// value written in decimal where it is a flag.
#ifndef KEST_BASE_CODING_HOT_COLD_HINT_H_
#define KEST_BASE_CODING_HOT_COLD_HINT_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

struct HotColdHint {
  uint8_t value = 0;
};

// Flag text: decimal digits of a value from 0 to 255.
bool AbslParseFlag(absl::string_view text, HotColdHint* hint,
                   std::string* error);
std::string AbslUnparseFlag(HotColdHint hint);

#endif  // KEST_BASE_CODING_HOT_COLD_HINT_H_
