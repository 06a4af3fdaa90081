// VantarelInternal: the abstract layer between the configuration core's
// public interface and its implementation; it adds nothing callers use.
#ifndef KEST_CONFIG_CORE_VANTAREL_INTERNAL_H_
#define KEST_CONFIG_CORE_VANTAREL_INTERNAL_H_

#include "config/core/vantarel.h"

namespace experiments {
namespace vantarel {

class VantarelInternal : public Vantarel {};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_VANTAREL_INTERNAL_H_
