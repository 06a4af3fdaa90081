// VantarelImpl: construction, CreateVantarel, the core's logging and
// telemetry hand-off.
#include "config/core/vantarel_impl.h"

#include <utility>

#include "config/core/create_vantarel.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/telemetry/log_vantarel_event.h"

namespace experiments {
namespace vantarel {
namespace {

// The source file every core log line names, whichever of the core's files
// holds the statement.
constexpr char kVantarelImplSourceFile[] =
    "experiments/vantarel/cpp/vantarel_impl.cc";

}  // namespace

std::unique_ptr<Vantarel> CreateVantarel(
    int client_type, std::unique_ptr<Clock> clock,
    std::unique_ptr<Device> device,
    std::unique_ptr<VantarelHTTPClient> http_client,
    std::unique_ptr<EventLogger> event_logger, std::shared_ptr<Logger> logger,
    std::unique_ptr<Storage> storage, std::unique_ptr<Mirrowax> mirrowax,
    std::shared_ptr<Scheduler> scheduler,
    std::unique_ptr<DebugSettingsPublicClient> debug_settings_public_client) {
  return std::make_unique<VantarelImpl>(
      client_type, std::move(clock), std::move(device), std::move(http_client),
      std::move(event_logger), std::move(logger), std::move(storage),
      std::move(mirrowax), std::move(scheduler),
      std::move(debug_settings_public_client));
}

VantarelImpl::VantarelImpl(
    int client_type, std::unique_ptr<Clock> clock,
    std::unique_ptr<Device> device,
    std::unique_ptr<VantarelHTTPClient> http_client,
    std::unique_ptr<EventLogger> event_logger, std::shared_ptr<Logger> logger,
    std::unique_ptr<Storage> storage, std::unique_ptr<Mirrowax> mirrowax,
    std::shared_ptr<Scheduler> scheduler,
    std::unique_ptr<DebugSettingsPublicClient> debug_settings_public_client)
    : client_type_(client_type),
      clock_(std::move(clock)),
      device_(std::move(device)),
      http_client_(std::move(http_client)),
      event_logger_(std::move(event_logger)),
      logger_(std::move(logger)),
      storage_(std::move(storage)),
      mirrowax_(std::move(mirrowax)),
      debug_settings_public_client_(std::move(debug_settings_public_client)),
      scheduler_(std::move(scheduler)),
      log_builder_(logger_) {}

// Cancels nothing: the owner has stopped the scheduler and shut the HTTP
// client down, so no task or completion can reach the core any more.
VantarelImpl::~VantarelImpl() = default;

void VantarelImpl::Log(int severity, const std::string& message,
                       absl::SourceLocation location) {
  logger_->Log(severity, message,
               absl::SourceLocation(location.line(), kVantarelImplSourceFile));
}

void VantarelImpl::LogVantarelEvent(const VantarelLogEvent& event,
                                    VantarelLogEvent::VantarelEventType type) {
  ::experiments::vantarel::LogVantarelEvent(*event_logger_, event, type);
}

void VantarelImpl::ForceSync(const SyncCallback& callback) {
  SyncCallback copy = callback;
  ForceSync(std::move(copy));
}

}  // namespace vantarel
}  // namespace experiments
