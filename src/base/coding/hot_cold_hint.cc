// HotColdHint's flag text.
#include "base/coding/hot_cold_hint.h"

#include <cstdint>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"

// Converts a hint to and from flag text; parsing tests for digits first because SimpleAtoi alone
// would also take a sign or surrounding blanks, and it writes the hint only on success, so "256"
// sets the error and leaves *hint alone.
bool AbslParseFlag(absl::string_view text, HotColdHint* hint,
                   std::string* error) {
  // Digits only: no sign, no blanks, no other base.
  bool digits = !text.empty();
  for (char c : text) digits = digits && absl::ascii_isdigit(c);
  uint32_t value = 0;
  if (!digits || !absl::SimpleAtoi(text, &value) || value > 255) {
    *error = "expected a decimal number from 0 to 255";
    return false;
  }
  hint->value = static_cast<uint8_t>(value);
  return true;
}

std::string AbslUnparseFlag(HotColdHint hint) {
  return absl::StrCat(static_cast<unsigned>(hint.value));
}
