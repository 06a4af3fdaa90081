// The check every stand-in entry point makes first: has a test injected a
// failure for it (platform/win32/testing/failure_injection.h)?
#ifndef KEST_PLATFORM_WIN32_FAILURE_POINT_H_
#define KEST_PLATFORM_WIN32_FAILURE_POINT_H_

#include <string_view>

namespace kest::win32 {

// True when a failure was injected for `function_name`: it is used up and
// the last error is set to it. A single atomic load when none is pending.
bool InjectedFailure(std::string_view function_name);

// The same for C runtime calls: errno is set instead of the last error.
bool InjectedErrno(std::string_view function_name);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_FAILURE_POINT_H_
