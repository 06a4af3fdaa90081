// Test-only failure injection for the Win32 stand-ins: makes a chosen call
// fail as the platform would, without doing anything.
#ifndef KEST_PLATFORM_WIN32_TESTING_FAILURE_INJECTION_H_
#define KEST_PLATFORM_WIN32_TESTING_FAILURE_INJECTION_H_

#include <string_view>

#include "platform/win32/types.h"

namespace kest::win32::testing {

// The next call of the stand-in named `function_name` (e.g. "CreateFileW"),
// on any thread, fails with `error`: it sets that last error (errno for the
// C runtime calls such as "_open_osfhandle") and returns its failure value.
// Several injections for one name fail that many calls, in order.
void FailNextCall(std::string_view function_name, DWORD error);

// Drops every injection not yet used.
void ClearInjectedFailures();

}  // namespace kest::win32::testing

#endif  // KEST_PLATFORM_WIN32_TESTING_FAILURE_INJECTION_H_
