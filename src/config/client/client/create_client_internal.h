// CreateClientInternal: the factory's second stage, which opens the storage
// and builds the core, its periodic-sync component and the client from
// components made by the first stage (or by a test).
#ifndef KEST_CONFIG_CLIENT_CLIENT_CREATE_CLIENT_INTERNAL_H_
#define KEST_CONFIG_CLIENT_CLIENT_CREATE_CLIENT_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/time/clock.h"
#include "config/client/client/portable_vantarel_client.h"
#include "config/client/client/shutdown_gate.h"
#include "config/client/http/portable_http_client.h"
#include "config/client/scheduler/portable_scheduler.h"
#include "config/client/storage/storage_value_protector.h"
#include "config/core/device.h"
#include "config/core/event_logger.h"
#include "config/core/logger.h"
#include "config/core/mirrowax.h"

namespace portablevantarel {
namespace internal {

// Opens the database through the storage reset (its failure is returned,
// annotated with this location), then builds the clock, the cookie store
// when `mirrowax` is null, the core, the periodic-sync component with a
// random seed and the client, and installs the client's reset callback on
// the storage. `upload_gate` (null allowed) guards the event logger's
// uploads. The core reads the time from `core_clock` (not owned, outliving
// the client): tests give it the scheduler's simulated clock. On failure
// every part given is destroyed before returning.
absl::StatusOr<std::unique_ptr<PortableVantarelClient>> CreateClientInternal(
    int32_t client_type, int storage_version, std::string_view storage_path,
    std::unique_ptr<experiments::vantarel::Device> device,
    std::shared_ptr<experiments::vantarel::Logger> logger,
    std::shared_ptr<components::PortableScheduler> scheduler,
    std::unique_ptr<PortableHTTPClient> http_client,
    std::unique_ptr<experiments::vantarel::EventLogger> event_logger,
    std::shared_ptr<ShutdownGate> upload_gate,
    std::unique_ptr<StorageValueProtector> protector,
    std::unique_ptr<experiments::vantarel::Mirrowax> mirrowax,
    absl::Clock* core_clock = &absl::Clock::GetRealClock());

}  // namespace internal
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_CLIENT_CREATE_CLIENT_INTERNAL_H_
