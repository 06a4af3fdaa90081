// ValueTypeName over the built-in and the custom value type enums.
#include "aggregation/ops/value_type_name.h"

#include "absl/strings/str_cat.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/proto/custom_value_type.pb.h"

namespace dist_proc {
namespace aggregation {

std::string ValueTypeName(int32_t value_type) {
  if (value_type == DefaultOpsType::UNKNOWN) return "UNKNOWN";
  // Compared as unsigned, so negative numbers count as custom ones.
  if (static_cast<uint32_t>(value_type) <=
      static_cast<uint32_t>(DefaultOpsType::Id_MAX)) {
    return absl::StrCat(
        "DefaultOpsType::",
        DefaultOpsType::Id_Name(static_cast<DefaultOpsType::Id>(value_type)));
  }
  if (CustomValueType::Id_IsValid(value_type)) {
    return absl::StrCat(
        "CustomValueType::",
        CustomValueType::Id_Name(static_cast<CustomValueType::Id>(value_type)));
  }
  return absl::StrCat("<unnamed custom value type ", value_type, ">");
}

}  // namespace aggregation
}  // namespace dist_proc
