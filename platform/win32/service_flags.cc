// The service control manager's flags; the state folder's default is the
// deployment's (KEST_SERVICE_STATE_FOLDER).
#include "platform/win32/service_flags.h"

#include "absl/flags/flag.h"

#ifndef KEST_SERVICE_STATE_FOLDER
#define KEST_SERVICE_STATE_FOLDER "/tmp/kest-services"
#endif

ABSL_FLAG(std::string, service_state_folder, KEST_SERVICE_STATE_FOLDER,
          "Folder of the service control manager's records and sockets.");
ABSL_FLAG(int32_t, service_start_timeout_ms, 30000,
          "How long a service start waits for the service's dispatcher, and "
          "a control for the service's handler, in milliseconds.");

namespace kest::win32 {

absl::Duration ServiceRequestTimeout() {
  const int32_t ms = absl::GetFlag(FLAGS_service_start_timeout_ms);
  return absl::Milliseconds(ms < 0 ? 0 : ms);
}

}  // namespace kest::win32
