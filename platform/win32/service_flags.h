// Settings of the service control manager.
#ifndef KEST_PLATFORM_WIN32_SERVICE_FLAGS_H_
#define KEST_PLATFORM_WIN32_SERVICE_FLAGS_H_

#include <cstdint>
#include <string>

#include "absl/flags/declare.h"
#include "absl/time/time.h"

// The folder holding the service records (a deployment setting).
ABSL_DECLARE_FLAG(std::string, service_state_folder);
// How long a start waits for the dispatcher, and a control for the handler.
ABSL_DECLARE_FLAG(int32_t, service_start_timeout_ms);

namespace kest::win32 {

absl::Duration ServiceRequestTimeout();

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SERVICE_FLAGS_H_
