// UniformBelow against absl::Uniform<int64_t>(gen, 0, n): the same values and
// the same number of outputs taken, for powers of two, other bounds, and
// outputs that the multiplication rejects.
#include "aggregation/kll/uniform_below.h"

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "absl/random/distributions.h"
#include "aggregation/kll/scripted_bit_generator.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

constexpr uint64_t kMaxOutput = std::numeric_limits<uint64_t>::max();

TEST(UniformBelowTest, DrawsAsAbslUniform) {
  const int64_t bounds[] = {1, 2, 3, 5, 7, 8, 1000, 4095, 4096, 4097,
                            int64_t{1} << 40, (int64_t{1} << 62) + 1,
                            std::numeric_limits<int64_t>::max()};
  // Outputs at both ends, and ones whose product with a bound has a low word
  // below 2^64 mod bound, which both must redraw.
  std::vector<uint64_t> outputs = {0, 1, 2, kMaxOutput, kMaxOutput - 1,
                                   uint64_t{1} << 63};
  std::mt19937_64 random(5);
  for (int i = 0; i < 2000; ++i) outputs.push_back(random());
  for (const int64_t n : bounds) {
    for (size_t start = 0; start < outputs.size(); ++start) {
      SCOPED_TRACE(testing::Message() << "n " << n << " output " << start);
      // Each draw may take a second output: script the one after it too.
      const std::vector<uint64_t> script = {
          outputs[start], outputs[(start + 1) % outputs.size()],
          outputs[(start + 2) % outputs.size()]};
      ScriptedBitGenerator ours(script, 12345);
      ScriptedBitGenerator theirs(script, 12345);
      EXPECT_EQ(UniformBelow(ours, n), absl::Uniform<int64_t>(theirs, 0, n));
      EXPECT_EQ(ours.draws(), theirs.draws());
    }
  }
}

TEST(UniformBelowTest, RejectedOutputsAreDrawnAgain) {
  // For n = 3, 2^64 mod 3 = 1: the output 0 gives a low word of 0 and is
  // drawn again.
  ScriptedBitGenerator ours({0, kMaxOutput});
  ScriptedBitGenerator theirs({0, kMaxOutput});
  EXPECT_EQ(UniformBelow(ours, 3), absl::Uniform<int64_t>(theirs, 0, 3));
  EXPECT_EQ(ours.draws(), 2u);
  EXPECT_EQ(theirs.draws(), 2u);
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
