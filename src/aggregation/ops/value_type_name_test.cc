// ValueTypeName for built-in, custom, unknown and negative type numbers.
#include "aggregation/ops/value_type_name.h"

#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

// Walks the branches of ValueTypeName on both sides of their limits: 12 is the last built-in
// number, 13 and 106 have no custom name, and negative numbers compare as large unsigned ones and
// so reach the unnamed form.
TEST(ValueTypeNameTest, NamesEachKindOfNumber) {
  const struct {
    int32_t value_type;
    const char* name;
  } cases[] = {
      {0, "UNKNOWN"},
      {1, "DefaultOpsType::INT8"},
      {4, "DefaultOpsType::INT64"},
      {12, "DefaultOpsType::UTF16_STRING"},
      {13, "<unnamed custom value type 13>"},
      {101, "CustomValueType::EXTERNAL_VALUE_TYPE_101"},
      {105, "CustomValueType::EXTERNAL_VALUE_TYPE_105"},
      {106, "<unnamed custom value type 106>"},
      {-1, "<unnamed custom value type -1>"},
      {-2147483647 - 1, "<unnamed custom value type -2147483648>"},
  };
  // The number is streamed into the message to identify a failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(ValueTypeName(c.value_type), c.name) << c.value_type;
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
