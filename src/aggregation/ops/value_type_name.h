// ValueTypeName: the text that names a value type number in error messages.
#ifndef KEST_AGGREGATION_OPS_VALUE_TYPE_NAME_H_
#define KEST_AGGREGATION_OPS_VALUE_TYPE_NAME_H_

#include <cstdint>
#include <string>

namespace dist_proc {
namespace aggregation {

// "UNKNOWN" for 0, "DefaultOpsType::<name>" for 1 to 12,
// "CustomValueType::<name>" for a custom identifier, else
// "<unnamed custom value type <number>>".
std::string ValueTypeName(int32_t value_type);

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_OPS_VALUE_TYPE_NAME_H_
