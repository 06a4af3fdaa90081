// The register-sanitization flag and its check, run when the flag is
// registered and whenever its value changes.
#include "integrity/coredump/call_with_core_dump_flags.h"

#include "absl/flags/flag.h"
#include "base/log/check.h"

ABSL_FLAG(bool, core_register_sanitization_enabled, false,
          "Enable sanitization of CPU state while taking a coredump. When "
          "true, registers would be cleared from the dump before it is "
          "written. If set to false, will override centralized decision. A "
          "fail-safe.")
    .OnUpdate(&security::coredump_sanitization::CheckRegisterSanitizationDisabled);

namespace security::coredump_sanitization {

void CheckRegisterSanitizationDisabled() {
  CHECK(!absl::GetFlag(FLAGS_core_register_sanitization_enabled))
      << "Register sanitization is not supported on this platform";
}

}  // namespace security::coredump_sanitization
