// GenerateRandomString: rejection sampling of bit groups from 64-bit draws.
#include "metrics/session/random_string.h"

#include <cstdint>

namespace kest::games::metricsrecorder {
namespace {

// The fewest bits b with 2^b >= size (size >= 2).
int BitsToNumber(uint64_t size) {
  // For 26 letters, 2^4 = 16 is too few and 2^5 = 32 is enough, so the result is 5.
  int bits = 0;
  while (bits < 64 && (uint64_t{1} << bits) < size) ++bits;
  return bits;
}

}  // namespace

std::string GenerateRandomString(size_t length, absl::string_view alphabet,
                                 absl::BitGenRef random) {
  if (length == 0 || alphabet.empty()) return std::string();
  // One letter needs no bits; going on would divide 64 by zero below.
  if (alphabet.size() == 1) return std::string(length, alphabet[0]);

  const int bits = BitsToNumber(alphabet.size());
  // Shifting by 64 is undefined, so that width has its own mask. For 26 letters the mask is 31 and
  // a draw gives 12 groups.
  const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  const int groups_per_draw = 64 / bits;
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    uint64_t value = random();
    for (int group = 0; group < groups_per_draw && out.size() < length;
         ++group) {
      const uint64_t index = value & mask;
      // Skipping keeps the letters equally likely; a modulo would favour the first ones.
      if (index < alphabet.size()) out.push_back(alphabet[index]);
      value = bits == 64 ? 0 : value >> bits;
    }
  }
  return out;
}

}  // namespace kest::games::metricsrecorder
