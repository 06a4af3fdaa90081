// CreateVantarel: builds the configuration core from its components.
#ifndef KEST_CONFIG_CORE_CREATE_VANTAREL_H_
#define KEST_CONFIG_CORE_CREATE_VANTAREL_H_

#include <memory>

#include "config/core/clock.h"
#include "config/core/debug_settings_public_client.h"
#include "config/core/device.h"
#include "config/core/event_logger.h"
#include "config/core/logger.h"
#include "config/core/mirrowax.h"
#include "config/core/scheduler.h"
#include "config/core/storage.h"
#include "config/core/vantarel.h"
#include "config/core/vantarel_http_client.h"

namespace experiments {
namespace vantarel {

// Cannot fail and does no I/O. `debug_settings_public_client` may be null;
// only the debug-mode operations then fail. Before destroying the core, the
// owner stops the scheduler and shuts the HTTP client down: the core's tasks
// and completions refer to it by plain pointer.
std::unique_ptr<Vantarel> CreateVantarel(
    int client_type, std::unique_ptr<Clock> clock,
    std::unique_ptr<Device> device,
    std::unique_ptr<VantarelHTTPClient> http_client,
    std::unique_ptr<EventLogger> event_logger, std::shared_ptr<Logger> logger,
    std::unique_ptr<Storage> storage, std::unique_ptr<Mirrowax> mirrowax,
    std::shared_ptr<Scheduler> scheduler,
    std::unique_ptr<DebugSettingsPublicClient> debug_settings_public_client);

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_CREATE_VANTAREL_H_
