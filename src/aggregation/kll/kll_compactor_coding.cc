// Packed, difference and run-length forms of a KLL level.
#include "aggregation/kll/kll_compactor_coding.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "base/coding/encoder.h"
#include "base/coding/varint.h"
#include "base/status/status.h"
#include "base/status/status_builder.h"

namespace dist_proc {
namespace aggregation {
namespace {

// Turns a level of int64 values into varint bytes and back in three forms: plain values,
// differences between sorted neighbours, and runs of equal values. The encoders append to the
// output string, and the two sorted forms start from an absolute first value. The decoders append
// to the level and charge a ValueBudget shared across calls before they store anything, so a short
// input cannot expand past the capacity. On an error, values decoded so far stay in the level and
// stay charged. PrefersRunLength has to approve a level before it is run-length encoded, since the
// encoder does not check the span itself.
constexpr uint64_t kRunLengthSpanLimit = uint64_t{1} << 62;
constexpr uint64_t kTagMask = 3;
constexpr uint64_t kTagNewValue = 0;    // difference, then the length change
constexpr uint64_t kTagNextValue = 1;   // difference 1, length change inside
constexpr uint64_t kTagSameLength = 2;  // difference inside, same length
constexpr uint64_t kTagUnused = 3;

absl::Status InvalidArgument(absl::string_view message) {
  return util::MakeStatus(absl::StatusCode::kInvalidArgument, message);
}

void AppendVarint(uint64_t value, std::string* out) {
  char buffer[kMaxVarint64Bytes];
  Encoder encoder(buffer, sizeof(buffer));
  encoder.put_varint64(value);
  out->append(encoder.base(), encoder.length());
}

// Subtracts as unsigned because the span of two int64 values can exceed INT64_MAX; from INT64_MIN
// to INT64_MAX it gives 2^64 - 1. WrappingAdd undoes it exactly.
uint64_t Difference(int64_t from, int64_t to) {
  return static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
}

int64_t WrappingAdd(int64_t value, uint64_t difference) {
  return static_cast<int64_t>(static_cast<uint64_t>(value) + difference);
}

// Maps 0, -1, 1, -2 to 0, 1, 2, 3, so that a small negative length change also gives a short
// varint.
uint32_t ZigZag(int32_t value) {
  return (static_cast<uint32_t>(value) << 1) ^
         static_cast<uint32_t>(value >> 31);
}

int32_t UnZigZag(uint32_t value) {
  return static_cast<int32_t>((value >> 1) ^ (0u - (value & 1)));
}

// A varint of at most 5 bytes whose fifth byte is at most 15; null when the
// bytes before `limit` hold none.
const char* ParseVarint32(const char* p, const char* limit, uint32_t* value) {
  uint32_t result = 0;
  for (int i = 0; i < kMaxVarint32Bytes; ++i) {
    if (p >= limit) return nullptr;
    const uint32_t byte = static_cast<uint8_t>(*p++);
    // Four bytes supply 28 bits, so the fifth may add only 4; a larger byte would overflow 32 bits
    // or announce a sixth byte.
    if (i == kMaxVarint32Bytes - 1 && byte > 15) return nullptr;
    result |= (byte & 0x7f) << (7 * i);
    if (byte < 0x80) {
      *value = result;
      return p;
    }
  }
  return nullptr;
}

// Reserves `count` more values in `budget`.
bool Take(ValueBudget* budget, int64_t count) {
  // Compares against the remaining room instead of adding first, so a huge count cannot overflow.
  // A refused request leaves the budget unchanged.
  if (count > budget->capacity - budget->used) return false;
  budget->used += count;
  return true;
}

// Decodes consecutive varints until the bytes are used up, calling
// `next(raw)` for each; false for a truncated or over-long varint.
template <typename Next>
absl::Status DecodeVarints(absl::string_view bytes, absl::string_view malformed,
                           ValueBudget* budget, Next next) {
  const char* p = bytes.data();
  const char* const limit = p + bytes.size();
  while (p < limit) {
    uint64_t raw = 0;
    p = ParseVarint64WithLimit(p, limit, &raw);
    if (p == nullptr) return InvalidArgument(malformed);
    if (!Take(budget, 1)) return ValueBudgetExceededError(*budget);
    if (!next(raw)) return InvalidArgument(malformed);
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status ValueBudgetExceededError(const ValueBudget& budget) {
  return InvalidArgument(absl::StrCat(
      "Compactors in proto hold more values than the ", budget.capacity,
      " that the sketch's k and number of compactors allow."));
}

void EncodePackedValues(absl::Span<const int64_t> values, std::string* out) {
  // Negative values become large unsigned numbers and take the full ten varint bytes.
  for (int64_t value : values) AppendVarint(static_cast<uint64_t>(value), out);
}

void EncodeDiffValues(absl::Span<const int64_t> sorted, std::string* out) {
  if (sorted.empty()) return;
  AppendVarint(static_cast<uint64_t>(sorted[0]), out);
  for (size_t i = 1; i < sorted.size(); ++i) {
    AppendVarint(Difference(sorted[i - 1], sorted[i]), out);
  }
}

bool PrefersRunLength(absl::Span<const int64_t> sorted) {
  const size_t n = sorted.size();
  if (n < 2) return false;
  // A span below 2^62 keeps each difference within 62 bits, which leaves room for the two tag bits
  // after the shift in EncodeRunLengthValues.
  if (Difference(sorted.front(), sorted.back()) >= kRunLengthSpanLimit) {
    return false;
  }
  size_t equal_pairs = 0;
  for (size_t i = 1; i < n; ++i) {
    if (sorted[i] == sorted[i - 1]) ++equal_pairs;
  }
  // More than half as many equal neighbours as values are needed: 5,5,5,5,7 has 3 pairs against 5
  // / 2 = 2 and qualifies, while 5,5,5,7 has 2 against 2 and does not.
  return equal_pairs > n / 2;
}

// The first value is written alone as a run of length 1, and its repeats follow as a run with
// difference 0. For 5,5,5,5,7 the output is 5, then 0 and 4 (difference 0, length change +2), then
// 8 and 3 (difference 2, length change -2).
void EncodeRunLengthValues(absl::Span<const int64_t> sorted, std::string* out) {
  if (sorted.empty()) return;
  AppendVarint(static_cast<uint64_t>(sorted[0]), out);
  int64_t previous = sorted[0];
  int64_t previous_length = 1;
  for (size_t i = 1; i < sorted.size();) {
    const int64_t value = sorted[i];
    size_t end = i;
    while (end < sorted.size() && sorted[end] == value) ++end;
    const int64_t length = static_cast<int64_t>(end - i);
    const uint64_t difference = Difference(previous, value);
    const int32_t change = static_cast<int32_t>(length - previous_length);
    // Tested first, so a run with difference 1 and unchanged length becomes the single unit 6.
    // Only a run that changes length and has a difference other than 1 needs a second varint.
    if (change == 0) {
      AppendVarint((difference << 2) | kTagSameLength, out);
    } else if (difference == 1) {
      // Shifted in 64 bits, so that no bit of a large change is lost.
      AppendVarint((uint64_t{ZigZag(change)} << 2) | kTagNextValue, out);
    } else {
      AppendVarint((difference << 2) | kTagNewValue, out);
      AppendVarint(ZigZag(change), out);
    }
    previous = value;
    previous_length = length;
    i = end;
  }
}

absl::Status DecodePackedValues(absl::string_view bytes, ValueBudget* budget,
                                std::vector<int64_t>* level) {
  return DecodeVarints(bytes, "Error while parsing packed_values in compactors.",
                       budget, [level](uint64_t raw) {
                         level->push_back(static_cast<int64_t>(raw));
                         return true;
                       });
}

absl::Status DecodeDiffValues(absl::string_view bytes, ValueBudget* budget,
                              std::vector<int64_t>* level) {
  // The level may already hold values, so the start of this call's data is remembered: the first
  // varint is absolute and is not compared with what came before.
  const size_t first = level->size();
  return DecodeVarints(
      bytes, "Error while parsing diff_encoded_packed_values in compactors.",
      budget, [level, first](uint64_t raw) {
        if (level->size() == first) {
          level->push_back(static_cast<int64_t>(raw));
          return true;
        }
        const int64_t value = WrappingAdd(level->back(), raw);
        // The encoder's input is sorted, so a sum that comes out lower has wrapped past INT64_MAX
        // and the bytes are rejected.
        if (value < level->back()) return false;
        level->push_back(value);
        return true;
      });
}

absl::Status DecodeRunLengthValues(absl::string_view bytes,
                                   int64_t max_run_length, ValueBudget* budget,
                                   std::vector<int64_t>* level) {
  if (bytes.empty()) return absl::OkStatus();
  const char* const start = bytes.data();
  const char* const limit = start + bytes.size();
  uint64_t first = 0;
  const char* p = ParseVarint64WithLimit(start, limit, &first);
  if (p == nullptr) return InvalidArgument("invalid varint64");
  if (!Take(budget, 1)) return ValueBudgetExceededError(*budget);
  level->push_back(static_cast<int64_t>(first));
  int64_t previous = static_cast<int64_t>(first);
  // Lengths are computed in 64 bits: a change cannot wrap them into range.
  int64_t previous_length = 1;
  while (p < limit) {
    // Taken before parsing moves p, so that errors name the offset where the unit begins.
    const int64_t position = p - start;
    uint64_t unit = 0;
    p = ParseVarint64WithLimit(p, limit, &unit);
    if (p == nullptr) return InvalidArgument("invalid varint64");
    const uint64_t tag = unit & kTagMask;
    const uint64_t x = unit >> 2;
    int64_t value = 0;
    int64_t length = 0;
    if (tag == kTagUnused) {
      return InvalidArgument(absl::StrFormat(
          "unrecognized code unit with tag=%d at position %d", tag, position));
    } else if (tag == kTagNextValue) {
      // x can have 62 bits here; without this check the cast to 32 bits would silently drop the
      // upper ones.
      if (x >= (uint64_t{1} << 32)) {
        return util::StatusBuilder(InvalidArgument(absl::StrFormat(
                   "value %d is out of bounds (position=%d)", x, position)))
               << " tag=" << tag;
      }
      value = WrappingAdd(previous, 1);
      length = previous_length + UnZigZag(static_cast<uint32_t>(x));
    } else if (tag == kTagSameLength) {
      value = WrappingAdd(previous, x);
      length = previous_length;
    } else {
      uint32_t change = 0;
      p = ParseVarint32(p, limit, &change);
      if (p == nullptr) return InvalidArgument("invalid varint32");
      value = WrappingAdd(previous, x);
      length = previous_length + UnZigZag(change);
    }
    // Checked before the budget and the insert, so both get a positive count. A change of -1 after
    // a run of length 1 gives 0 and is refused.
    if (length < 1 || length > max_run_length) {
      return InvalidArgument(absl::StrFormat(
          "invalid length=%d at position=%d", length, position));
    }
    // Catches wrapped additions: the next value after INT64_MAX would be INT64_MIN.
    if (!level->empty() && value < level->back()) {
      return InvalidArgument(absl::StrFormat(
          "elements not sorted starting from position=%d", position));
    }
    // A few bytes can describe a very long run, so the whole length is charged before the level
    // grows.
    if (!Take(budget, length)) return ValueBudgetExceededError(*budget);
    level->insert(level->end(), static_cast<size_t>(length), value);
    previous = value;
    previous_length = length;
  }
  return absl::OkStatus();
}

}  // namespace aggregation
}  // namespace dist_proc
