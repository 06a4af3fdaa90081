// Level sort of the KLL sketch: natural runs merged pairwise, or a sort by
// the values' bits when the level holds too many runs for merging to pay.
#include "aggregation/kll/kll_level_sort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "absl/types/span.h"

namespace dist_proc {
namespace aggregation {
namespace {

// Up to this many runs, of this average length at least, are merged (at
// most 5 passes); other levels are sorted by the values' bits.
constexpr int kMaxMergedRuns = 32;
constexpr size_t kMinMergedRunLength = 8;
constexpr size_t kMaxInsertionSort = 24;
// Keys differing in at most this many bytes are LSD radix sorted.
constexpr int kMaxLsdDigits = 4;
constexpr int kDigitBits = 8;
constexpr int kDigits = 64 / kDigitBits;
constexpr int kBuckets = 1 << kDigitBits;

// An uninitialised buffer of n values.
std::unique_ptr<int64_t[]> Scratch(size_t n) {
  return std::unique_ptr<int64_t[]>(new int64_t[n]);
}

// Merges the ascending [a, a_end) and [b, b_end) into out, without branches
// on the values.
void MergeTwo(const int64_t* a, const int64_t* a_end, const int64_t* b,
              const int64_t* b_end, int64_t* out) {
  while (a != a_end && b != b_end) {
    const int64_t x = *a;
    const int64_t y = *b;
    const bool take_b = y < x;
    *out++ = take_b ? y : x;
    a += !take_b;
    b += take_b;
  }
  out = std::copy(a, a_end, out);
  std::copy(b, b_end, out);
}

// Merges the `runs` ascending runs of `values`, run i being
// [starts[i], starts[i + 1]), pairwise until one is left.
void MergeRuns(absl::Span<int64_t> values, std::array<size_t, kMaxMergedRuns + 1>& starts,
               int runs) {
  std::unique_ptr<int64_t[]> scratch = Scratch(values.size());
  int64_t* from = values.data();
  int64_t* to = scratch.get();
  while (runs > 1) {
    int merged = 0;
    for (int i = 0; i < runs; i += 2) {
      const size_t begin = starts[i];
      if (i + 1 == runs) {
        std::copy(from + begin, from + starts[i + 1], to + begin);
      } else {
        MergeTwo(from + begin, from + starts[i + 1], from + starts[i + 1],
                 from + starts[i + 2], to + begin);
      }
      starts[merged++] = begin;
    }
    starts[merged] = values.size();
    runs = merged;
    std::swap(from, to);
  }
  if (from != values.data()) {
    std::memcpy(values.data(), from, values.size() * sizeof(int64_t));
  }
}

// The radix key: the value's bits with the sign flipped, so that unsigned
// order is signed order.
inline uint64_t Key(int64_t value) {
  return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63);
}

void InsertionSort(int64_t* values, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    const int64_t value = values[i];
    size_t j = i;
    for (; j > 0 && values[j - 1] > value; --j) values[j] = values[j - 1];
    values[j] = value;
  }
}

// The keys' smallest and largest value, and the bits in which they differ.
struct KeySpread {
  uint64_t low = ~uint64_t{0};
  uint64_t high = 0;
  uint64_t varying = 0;
};

KeySpread SpreadOf(const int64_t* values, size_t n) {
  KeySpread spread;
  uint64_t all_set = ~uint64_t{0};
  uint64_t any_set = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t key = Key(values[i]);
    spread.low = std::min(spread.low, key);
    spread.high = std::max(spread.high, key);
    all_set &= key;
    any_set |= key;
  }
  spread.varying = all_set ^ any_set;
  return spread;
}

// LSD radix sort over the digits in which some keys differ.
void LsdRadixSort(int64_t* values, size_t n, uint64_t varying,
                  int64_t* scratch) {
  std::array<int, kDigits> shifts;
  int digits = 0;
  for (int d = 0; d < kDigits; ++d) {
    if (((varying >> (d * kDigitBits)) & (kBuckets - 1)) != 0) {
      shifts[digits++] = d * kDigitBits;
    }
  }
  std::array<std::array<uint32_t, kBuckets>, kDigits> counts;
  for (int d = 0; d < digits; ++d) counts[d].fill(0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t key = Key(values[i]);
    for (int d = 0; d < digits; ++d) {
      ++counts[d][(key >> shifts[d]) & (kBuckets - 1)];
    }
  }
  int64_t* from = values;
  int64_t* to = scratch;
  for (int d = 0; d < digits; ++d) {
    std::array<uint32_t, kBuckets>& count = counts[d];
    uint32_t offset = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = offset;
      offset += here;
    }
    const int shift = shifts[d];
    for (size_t i = 0; i < n; ++i) {
      const int64_t value = from[i];
      to[count[(Key(value) >> shift) & (kBuckets - 1)]++] = value;
    }
    std::swap(from, to);
  }
  if (from != values) std::memcpy(values, from, n * sizeof(int64_t));
}

void DistributionSort(int64_t* values, size_t n, int64_t* scratch);

// MSD bucket sort: 256 buckets spanning the keys' range, each bucket then
// sorted on its own. Suits keys spread over many bits, where one pass
// leaves buckets of a few values.
void MsdBucketSort(int64_t* values, size_t n, const KeySpread& spread,
                   int64_t* scratch) {
  const uint64_t range = spread.high - spread.low;
  const int shift = std::max(0, 64 - __builtin_clzll(range) - kDigitBits);
  std::array<uint32_t, kBuckets + 1> starts{};
  for (size_t i = 0; i < n; ++i) {
    ++starts[((Key(values[i]) - spread.low) >> shift) + 1];
  }
  for (int b = 1; b <= kBuckets; ++b) starts[b] += starts[b - 1];
  std::array<uint32_t, kBuckets> next;
  std::copy(starts.begin(), starts.end() - 1, next.begin());
  for (size_t i = 0; i < n; ++i) {
    const int64_t value = values[i];
    scratch[next[(Key(value) - spread.low) >> shift]++] = value;
  }
  std::memcpy(values, scratch, n * sizeof(int64_t));
  for (int b = 0; b < kBuckets; ++b) {
    const size_t size = starts[b + 1] - starts[b];
    if (size > 1) DistributionSort(values + starts[b], size, scratch);
  }
}

// Sorts values in no useful order.
void DistributionSort(int64_t* values, size_t n, int64_t* scratch) {
  if (n <= kMaxInsertionSort) {
    InsertionSort(values, n);
    return;
  }
  const KeySpread spread = SpreadOf(values, n);
  if (spread.varying == 0) return;
  // Keys that differ in few bytes (small or clustered values) take few LSD
  // passes; keys spread over many bytes are split by their range first.
  int digits = 0;
  for (int d = 0; d < kDigits; ++d) {
    digits += ((spread.varying >> (d * kDigitBits)) & (kBuckets - 1)) != 0;
  }
  if (digits <= kMaxLsdDigits) {
    LsdRadixSort(values, n, spread.varying, scratch);
  } else {
    MsdBucketSort(values, n, spread, scratch);
  }
}

}  // namespace

void SortLevel(absl::Span<int64_t> values) {
  const size_t n = values.size();
  if (n < 2) return;
  std::array<size_t, kMaxMergedRuns + 1> starts;
  starts[0] = 0;
  int runs = 1;
  for (size_t i = 1; i < n; ++i) {
    if (values[i] >= values[i - 1]) continue;
    // Many runs, or runs too short to be worth merging: a level of values
    // in arrival order.
    if (runs == kMaxMergedRuns || n < kMinMergedRunLength * (runs + 1)) {
      DistributionSort(values.data(), n, Scratch(n).get());
      return;
    }
    starts[runs++] = i;
  }
  if (runs == 1) return;
  starts[runs] = n;
  MergeRuns(values, starts, runs);
}

}  // namespace aggregation
}  // namespace dist_proc
