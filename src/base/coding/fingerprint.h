// A stable 64-bit fingerprint of a byte string: the same bytes give the same
// value on every run and every machine, so fingerprints may be stored.
#ifndef KEST_BASE_CODING_FINGERPRINT_H_
#define KEST_BASE_CODING_FINGERPRINT_H_

#include <cstdint>

#include "absl/strings/string_view.h"

// FarmHash's 64-bit hash in its "xo" form of `bytes`, exclusive-or 0x5b.
uint64_t Fingerprint64(absl::string_view bytes);

#endif  // KEST_BASE_CODING_FINGERPRINT_H_
