// Checks of the text a caller passes to the service control manager.
#ifndef KEST_PLATFORM_WIN32_SERVICE_NAMES_H_
#define KEST_PLATFORM_WIN32_SERVICE_NAMES_H_

#include <optional>
#include <string>

#include "platform/win32/types.h"

namespace kest::win32 {

// The UTF-8 form of a service or display name: not null or empty, at most
// 256 units, record text, and for a service name without '/' or '\\'.
// Nullopt otherwise (the caller's error is ERROR_INVALID_NAME).
std::optional<std::string> ServiceNameText(LPCWSTR name);
std::optional<std::string> DisplayNameText(LPCWSTR name);

// The UTF-8 form of a command line or argument that a record or a start
// message may hold (record text, under 32,767 units), or nullopt.
std::optional<std::string> CommandText(LPCWSTR text);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SERVICE_NAMES_H_
