// Value variables of the start-up's legacy-style flags (registered in
// init_vostra.cc, set only through abseil's flag registry).
#ifndef KEST_BASE_INIT_INIT_VOSTRA_H_
#define KEST_BASE_INIT_INIT_VOSTRA_H_

#include <cstdint>

namespace murvo {

extern int32_t FLAGS_temp_bad_calls_before_init_vostra_returns_action;
extern int32_t
    FLAGS_temp_grandfathered_bad_calls_before_init_vostra_returns_action;

}  // namespace murvo

#endif  // KEST_BASE_INIT_INIT_VOSTRA_H_
