// Level sort of the KLL sketch: natural runs merged pairwise, or a sort by
// the values' bits when the level holds too many runs for merging to pay.
#include "aggregation/kll/kll_level_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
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
// The MSD bucket sort uses 2^8 to 2^12 buckets.
constexpr int kMaxBucketBits = 12;
constexpr int kDigits = 64 / kDigitBits;
constexpr int kBuckets = 1 << kDigitBits;

// An uninitialised buffer of n values.
std::unique_ptr<int64_t[]> Scratch(size_t n) {
  return std::unique_ptr<int64_t[]>(new int64_t[n]);
}

// Merges the ascending a[0, a_size) and b[0, b_size) into out. Merging is
// bound by the latency of each step (load, compare, advance), so it runs as
// two independent chains: one takes the smallest values from the fronts,
// the other the largest from the backs, each producing its half of the
// output (the values of each half are the same whichever run wins a tie).
// A back index of -1 means that run has nothing left for the back. The
// chains are plain locals, kept in registers: as members they would alias
// the int64 output.
void MergeTwo(const int64_t* a, ptrdiff_t a_size, const int64_t* b,
              ptrdiff_t b_size, int64_t* out) {
  const ptrdiff_t n = a_size + b_size;
  ptrdiff_t front_a = 0, front_b = 0, front_out = 0, front_left = n / 2;
  ptrdiff_t back_a = a_size - 1, back_b = b_size - 1, back_out = n - 1;
  ptrdiff_t back_left = n - front_left;
  // Each loop runs as many steps as cannot run past the end of a run.
  for (ptrdiff_t steps; (steps = std::min({a_size - front_a, b_size - front_b,
                                           front_left, back_a + 1, back_b + 1,
                                           back_left})) > 0;) {
    for (ptrdiff_t i = 0; i < steps; ++i) {
      const int64_t x = a[front_a];
      const int64_t y = b[front_b];
      const bool front_takes_b = y < x;
      out[front_out + i] = front_takes_b ? y : x;
      front_a += !front_takes_b;
      front_b += front_takes_b;
      const int64_t u = a[back_a];
      const int64_t v = b[back_b];
      const bool back_takes_a = u > v;
      out[back_out - i] = back_takes_a ? u : v;
      back_a -= back_takes_a;
      back_b -= !back_takes_a;
    }
    front_out += steps;
    front_left -= steps;
    back_out -= steps;
    back_left -= steps;
  }
  for (ptrdiff_t steps; (steps = std::min({a_size - front_a, b_size - front_b,
                                           front_left})) > 0;) {
    for (ptrdiff_t i = 0; i < steps; ++i) {
      const int64_t x = a[front_a];
      const int64_t y = b[front_b];
      const bool front_takes_b = y < x;
      out[front_out + i] = front_takes_b ? y : x;
      front_a += !front_takes_b;
      front_b += front_takes_b;
    }
    front_out += steps;
    front_left -= steps;
  }
  for (ptrdiff_t steps;
       (steps = std::min({back_a + 1, back_b + 1, back_left})) > 0;) {
    for (ptrdiff_t i = 0; i < steps; ++i) {
      const int64_t u = a[back_a];
      const int64_t v = b[back_b];
      const bool back_takes_a = u > v;
      out[back_out - i] = back_takes_a ? u : v;
      back_a -= back_takes_a;
      back_b -= !back_takes_a;
    }
    back_out -= steps;
    back_left -= steps;
  }
  // A half still short has used up one run: the rest comes from the other.
  const ptrdiff_t front_from_a = std::min(front_left, a_size - front_a);
  std::copy_n(a + front_a, front_from_a, out + front_out);
  std::copy_n(b + front_b, front_left - front_from_a,
              out + front_out + front_from_a);
  const ptrdiff_t back_from_a = std::min(back_left, back_a + 1);
  const ptrdiff_t back_from_b = back_left - back_from_a;
  std::copy_n(a + back_a + 1 - back_from_a, back_from_a,
              out + back_out + 1 - back_from_a);
  std::copy_n(b + back_b + 1 - back_from_b, back_from_b,
              out + back_out + 1 - back_left);
}

// Merges the `runs` ascending runs of `values`, run i being
// [starts[i], starts[i + 1]), pairwise until one is left, using `scratch` of
// the same size; returns which of the two holds the result.
int64_t* MergeRuns(absl::Span<int64_t> values,
                   std::array<size_t, kMaxMergedRuns + 1>& starts, int runs,
                   int64_t* scratch) {
  int64_t* from = values.data();
  int64_t* to = scratch;
  while (runs > 1) {
    int merged = 0;
    for (int i = 0; i < runs; i += 2) {
      const size_t begin = starts[i];
      if (i + 1 == runs) {
        std::copy(from + begin, from + starts[i + 1], to + begin);
      } else {
        MergeTwo(from + begin, starts[i + 1] - begin, from + starts[i + 1],
                 starts[i + 2] - starts[i + 1], to + begin);
      }
      starts[merged++] = begin;
    }
    starts[merged] = values.size();
    runs = merged;
    std::swap(from, to);
  }
  return from;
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

// MSD bucket sort: buckets spanning the keys' range evenly, about one per
// two values, each bucket then sorted on its own. Suits keys spread over
// many bits, where one pass leaves buckets of a few values.
void MsdBucketSort(int64_t* values, size_t n, const KeySpread& spread,
                   int64_t* scratch) {
  const int bucket_bits = std::clamp(static_cast<int>(std::bit_width(n)) - 2,
                                     kDigitBits,
                                     kMaxBucketBits);
  const uint64_t range = spread.high - spread.low;
  const int shift =
      std::max(0, static_cast<int>(std::bit_width(range)) - bucket_bits);
  const size_t buckets = size_t{1} << bucket_bits;
  // starts[b + 1] counts bucket b, then starts[b] is where bucket b begins.
  std::array<uint32_t, (1 << kMaxBucketBits) + 1> starts;
  std::fill_n(starts.begin(), buckets + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    ++starts[((Key(values[i]) - spread.low) >> shift) + 1];
  }
  for (size_t b = 1; b <= buckets; ++b) starts[b] += starts[b - 1];
  std::array<uint32_t, 1 << kMaxBucketBits> next;
  std::copy_n(starts.begin(), buckets, next.begin());
  for (size_t i = 0; i < n; ++i) {
    const int64_t value = values[i];
    scratch[next[(Key(value) - spread.low) >> shift]++] = value;
  }
  std::memcpy(values, scratch, n * sizeof(int64_t));
  for (size_t b = 0; b < buckets; ++b) {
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

absl::Span<const int64_t> SortLevelInto(absl::Span<int64_t> values,
                                        std::unique_ptr<int64_t[]>* buffer) {
  const size_t n = values.size();
  if (n < 2) return values;
  std::array<size_t, kMaxMergedRuns + 1> starts;
  starts[0] = 0;
  int runs = 1;
  for (size_t i = 1; i < n; ++i) {
    if (values[i] >= values[i - 1]) continue;
    // Many runs, or runs too short to be worth merging: a level of values
    // in arrival order.
    if (runs == kMaxMergedRuns || n < kMinMergedRunLength * (runs + 1)) {
      if (n > kMaxInsertionSort) *buffer = Scratch(n);
      DistributionSort(values.data(), n, buffer->get());
      return values;
    }
    starts[runs++] = i;
  }
  if (runs == 1) return values;
  starts[runs] = n;
  *buffer = Scratch(n);
  return absl::MakeConstSpan(MergeRuns(values, starts, runs, buffer->get()),
                             n);
}

void SortLevel(absl::Span<int64_t> values) {
  std::unique_ptr<int64_t[]> buffer;
  const absl::Span<const int64_t> sorted = SortLevelInto(values, &buffer);
  if (sorted.data() != values.data()) {
    std::memcpy(values.data(), sorted.data(), values.size() * sizeof(int64_t));
  }
}

}  // namespace aggregation
}  // namespace dist_proc
