// The iterator over nothing, for both value types the aggregators use.
#include "aggregation/aggregator_result_iterator.h"

#include <cstdint>
#include <memory>

#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

// Instantiates the empty iterator with an int weight and reads it through a pointer to the
// weighted base, so the virtual overrides are what gets checked.
template <typename V>
class EmptyResultIteratorTest : public ::testing::Test {};
using ValueTypes = ::testing::Types<int64_t, double>;
TYPED_TEST_SUITE(EmptyResultIteratorTest, ValueTypes);

TYPED_TEST(EmptyResultIteratorTest, IsDoneAtOnceAndReadsZero) {
  std::unique_ptr<WeightedAggregatorResultIterator<TypeParam, int>> it =
      std::make_unique<internal::EmptyResultIterator<TypeParam, int>>();
  EXPECT_TRUE(it->Done());
  // Stepping while already done must change nothing; the reads below rely on that.
  it->Next();
  EXPECT_TRUE(it->Done());
  EXPECT_EQ(it->Value(), TypeParam{0});
  EXPECT_EQ(it->Weight(), 0);
  // Comparing addresses shows that Stats hands out the shared default message, not a copy.
  EXPECT_EQ(&it->Stats(), &AggregatorValueStatsProto::default_instance());
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
