// The level sort against std::sort over the shapes a level takes: values in
// arrival order (spread, clustered, skewed, repeated, extreme), ascending
// runs of every count and length around the merge limits, and descending
// values, at sizes around each method's thresholds.
#include "aggregation/kll/kll_level_sort.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "absl/types/span.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

enum Shape {
  kFullRange,     // every bit random, negatives included
  kSmall,         // a few low bytes vary
  kHeavyTailed,   // mostly small, now and then huge
  kFewDistinct,   // a handful of values, repeated
  kExtremes,      // the smallest and largest int64 mixed with 0 and -1
  kTwoClusters,   // two far apart groups of close values
  kDescending,
  kRuns,          // `runs` ascending runs of random lengths
  kRunsOfFew,     // the same of a handful of repeated values
  kRotated,       // an ascending sequence rotated: two runs, all of the
                  // first above all of the second
};

std::vector<int64_t> MakeLevel(Shape shape, size_t n, int runs,
                               std::mt19937_64& random) {
  std::vector<int64_t> values(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t r = random();
    switch (shape) {
      case kFullRange:
        values[i] = static_cast<int64_t>(r);
        break;
      case kSmall:
        values[i] = static_cast<int64_t>(r % 70000) - 1000;
        break;
      case kHeavyTailed:
        values[i] = static_cast<int64_t>(r >> (random() % 64));
        break;
      case kFewDistinct:
        values[i] = static_cast<int64_t>(r % 5) * 1000003 - 2000000;
        break;
      case kExtremes: {
        const int64_t choices[] = {kMin, kMax, 0, -1, kMin + 1, kMax - 1};
        values[i] = choices[r % 6];
        break;
      }
      case kTwoClusters:
        values[i] = (r & 1 ? kMax - 100 : kMin + 100) +
                    static_cast<int64_t>((r >> 1) % 50) * (r & 1 ? -1 : 1);
        break;
      case kDescending:
        values[i] = static_cast<int64_t>(n - i) * 3;
        break;
      case kRuns:
        values[i] = static_cast<int64_t>(r >> 20) - (int64_t{1} << 42);
        break;
      case kRunsOfFew:
        values[i] = static_cast<int64_t>(r % 4);
        break;
      case kRotated:
        values[i] = static_cast<int64_t>((i + n / 3 + 1) % n);
        break;
    }
  }
  if ((shape == kRuns || shape == kRunsOfFew) && n > 0) {
    // Cut points at random, each piece sorted: up to `runs` runs.
    std::vector<size_t> cuts = {0, n};
    for (int i = 1; i < runs; ++i) cuts.push_back(random() % n);
    std::sort(cuts.begin(), cuts.end());
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      std::sort(values.begin() + cuts[i], values.begin() + cuts[i + 1]);
    }
  }
  return values;
}

TEST(KllLevelSortTest, SortsEveryShapeAsStdSort) {
  struct Case {
    Shape shape;
    int runs;
  };
  const Case cases[] = {
      {kFullRange, 0}, {kSmall, 0},   {kHeavyTailed, 0}, {kFewDistinct, 0},
      {kExtremes, 0},  {kTwoClusters, 0}, {kDescending, 0}, {kRuns, 1},
      {kRuns, 2},      {kRuns, 3},     {kRuns, 7},        {kRuns, 31},
      {kRuns, 32},     {kRuns, 33},    {kRuns, 100},      {kRunsOfFew, 2},
      {kRunsOfFew, 9}, {kRotated, 0},
  };
  const size_t sizes[] = {0, 1, 2, 3, 7, 16, 24, 25, 33, 64, 100, 255,
                          256, 257, 1000, 2049, 5000, 20000};
  std::mt19937_64 random(11);
  for (const Case& c : cases) {
    for (const size_t n : sizes) {
      SCOPED_TRACE(testing::Message() << "shape " << c.shape << " runs "
                                      << c.runs << " size " << n);
      const std::vector<int64_t> level = MakeLevel(c.shape, n, c.runs, random);
      std::vector<int64_t> expected = level;
      std::sort(expected.begin(), expected.end());

      std::vector<int64_t> in_place = level;
      SortLevel(absl::MakeSpan(in_place));
      EXPECT_EQ(in_place, expected);

      std::vector<int64_t> read_only = level;
      std::unique_ptr<int64_t[]> buffer;
      const absl::Span<const int64_t> sorted =
          SortLevelInto(absl::MakeSpan(read_only), &buffer);
      EXPECT_EQ(std::vector<int64_t>(sorted.begin(), sorted.end()), expected);
    }
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
