// Flags read by the process start-up, including its two legacy-style flags.
#include <cstdint>
#include <string>

#include "absl/flags/flag.h"
#include "base/init/init_vostra.h"
#include "base/init/legacy_flag.h"

// Defines settings in two forms that end up in the same abseil registry. The ABSL_FLAG entries own
// their values, while each of the two int32 settings is spread over a plain variable, a separate
// default variable and a holder. RegisterLegacyFlag ties these together during static
// initialisation, which has to happen before the command line is parsed, or the parser would not
// know the names.
ABSL_FLAG(std::string, uid, "",
          "If set, the user name or id the process runs as after start-up.");
ABSL_FLAG(std::string, gid, "=uid",
          "The group name or id the process runs as after start-up; \"=uid\" "
          "takes the primary group of --uid.");
ABSL_FLAG(int32_t, nice_priority_level, 0,
          "Scheduling priority adjustment applied at start-up.");
ABSL_FLAG(bool, syslog_on_start, true,
          "If true, start-up is announced in the system log.");
ABSL_FLAG(std::string, data_version, "",
          "Version of the data this process is meant to serve.");

namespace murvo {

int32_t FLAGS_temp_bad_calls_before_init_vostra_returns_action = 3;
int32_t FLAGS_temp_grandfathered_bad_calls_before_init_vostra_returns_action =
    -1;

namespace {

// Must start equal to the public variable: registration copies neither into the other, and the
// flag reports this one as its default. It is not const because setting a new default writes here.
int32_t default_temp_bad_calls_before_init_vostra_returns_action = 3;
int32_t
    default_temp_grandfathered_bad_calls_before_init_vostra_returns_action = -1;

LegacyFlagHolder temp_bad_calls_holder;
LegacyFlagHolder temp_grandfathered_bad_calls_holder;

// The reference exists for its initialiser, which performs the registration. "int32" must match
// the variables' real type, since they are passed as void pointers and the name alone selects the
// operations.
[[maybe_unused]] const LegacyFlagHolder& temp_bad_calls_registration =
    RegisterLegacyFlag(
        temp_bad_calls_holder,
        "temp_bad_calls_before_init_vostra_returns_action", "int32",
        "Number of calls made before InitVostra() that are tolerated before "
        "such a call takes its action.",
        __FILE__, &FLAGS_temp_bad_calls_before_init_vostra_returns_action,
        &default_temp_bad_calls_before_init_vostra_returns_action);

[[maybe_unused]] const LegacyFlagHolder&
    temp_grandfathered_bad_calls_registration = RegisterLegacyFlag(
        temp_grandfathered_bad_calls_holder,
        "temp_grandfathered_bad_calls_before_init_vostra_returns_action",
        "int32",
        "Like temp_bad_calls_before_init_vostra_returns_action, for callers "
        "known before the limit existed; -1 tolerates every call.",
        __FILE__,
        &FLAGS_temp_grandfathered_bad_calls_before_init_vostra_returns_action,
        &default_temp_grandfathered_bad_calls_before_init_vostra_returns_action);

}  // namespace
}  // namespace murvo
