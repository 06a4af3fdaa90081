// GenerateRandomString: a string of letters drawn uniformly and independently
// from an alphabet.
#ifndef KEST_METRICS_SESSION_RANDOM_STRING_H_
#define KEST_METRICS_SESSION_RANDOM_STRING_H_

#include <cstddef>
#include <string>

#include "absl/random/bit_gen_ref.h"
#include "absl/strings/string_view.h"

namespace kest::games::metricsrecorder {

// `length` letters of `alphabet`. Each 64-bit draw of `random` gives up to
// 64 / b groups of b bits (b: the fewest bits that number the alphabet); a
// group that numbers a letter appends it, a larger one is skipped. Draws
// nothing for length 0 or a one-letter alphabet; an empty alphabet gives an
// empty string.
std::string GenerateRandomString(size_t length, absl::string_view alphabet,
                                 absl::BitGenRef random);

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_SESSION_RANDOM_STRING_H_
