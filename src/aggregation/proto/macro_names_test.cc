// The aggregator kinds MIN and MAX stay usable where the C library's MIN and
// MAX macros are defined (they are function-like, so plain names pass).
#include <sys/param.h>

#include "aggregation/proto/aggregator.pb.h"
#include "gtest/gtest.h"

#if !defined(MIN) || !defined(MAX)
#error "the C library's MIN and MAX macros are expected here"
#endif

namespace dist_proc {
namespace aggregation {
namespace {

TEST(MacroNamesTest, MinAndMaxKindsCompileBesideTheMacros) {
  static_assert(AggregatorType::MAX == 104);
  static_assert(AggregatorType::MIN == 105);
  EXPECT_EQ(AggregatorType_Name(MAX), "MAX");
  AggregatorType parsed;
  ASSERT_TRUE(AggregatorType_Parse("MIN", &parsed));
  EXPECT_EQ(parsed, MIN);
  EXPECT_EQ(MAX(1, 2), 2);  // the macro itself still works
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
