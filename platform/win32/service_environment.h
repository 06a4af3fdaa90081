// What StartServiceW tells the service's process: the state folder and the
// service's key, in two environment variables its dispatcher reads.
#ifndef KEST_PLATFORM_WIN32_SERVICE_ENVIRONMENT_H_
#define KEST_PLATFORM_WIN32_SERVICE_ENVIRONMENT_H_

#include <optional>
#include <string>

#include "platform/win32/service_store.h"

namespace kest::win32 {

// The caller's environment with the service's variables set, as a UTF-8
// environment block ("NAME=value" strings, an empty one last).
std::string ServiceEnvironmentBlock(const ServiceLocation& where);

// The service this process was started as, or nullopt when it was not
// started by StartServiceW.
std::optional<ServiceLocation> ServiceOfThisProcess();

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SERVICE_ENVIRONMENT_H_
