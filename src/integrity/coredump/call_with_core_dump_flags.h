// The core-dump protection entry point: key handling and encryption run
// through it, and it refuses to run them when register sanitization is
// requested, which this platform cannot do.
#ifndef KEST_INTEGRITY_COREDUMP_CALL_WITH_CORE_DUMP_FLAGS_H_
#define KEST_INTEGRITY_COREDUMP_CALL_WITH_CORE_DUMP_FLAGS_H_

#include <type_traits>

#include "absl/flags/declare.h"
#include "absl/functional/function_ref.h"

ABSL_DECLARE_FLAG(bool, core_register_sanitization_enabled);

namespace security::coredump_sanitization {

// Ends the process with a fatal check failure when
// --core_register_sanitization_enabled is true.
void CheckRegisterSanitizationDisabled();

// Runs `call` and returns its result, after the check above.
template <typename F>
std::invoke_result_t<F&> CallWithCoreDumpProtection(F&& call) {
  CheckRegisterSanitizationDisabled();
  return call();
}

}  // namespace security::coredump_sanitization

#endif  // KEST_INTEGRITY_COREDUMP_CALL_WITH_CORE_DUMP_FLAGS_H_
