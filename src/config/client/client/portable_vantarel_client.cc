// The client factory: builds the components that need the host's callables,
// then the storage, the core, its periodic-sync component and the client.
#include "config/client/client/portable_vantarel_client.h"

#include <string>
#include <utility>

#include "absl/random/distributions.h"
#include "absl/random/random.h"
#include "base/status/status.h"
#include "base/time/clock.h"
#include "config/client/client/cancellable_http_client.h"
#include "config/client/client/create_client_internal.h"
#include "config/client/client/portable_vantarel_client_impl.h"
#include "config/client/device/device_impl.h"
#include "config/client/device/mirrowax_impl.h"
#include "config/client/device/util_clock.h"
#include "config/client/event_logger/event_logger_impl.h"
#include "config/client/event_logger/logger_impl.h"
#include "config/client/http/http_client_impl.h"
#include "config/client/scheduler/scheduler_impl.h"
#include "config/client/storage/reset_storage_impl.h"
#include "config/core/create_vantarel.h"
#include "config/core/scheduler/vantarel_scheduler_impl.h"
#include "net/http/orvo_http_client.h"

namespace portablevantarel {
namespace internal {

// Takes over every part it is given. Opening the storage comes first because it is the only step
// here that returns an error, so a failure is handled while the parts are still held locally and
// no core exists yet.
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
    absl::Clock* core_clock) {
  absl::StatusOr<std::unique_ptr<components::ResetStorageImpl>> opened =
      components::ResetStorageImpl::Create(storage_version,
                                           std::string(storage_path), logger,
                                           std::move(protector));
  if (!opened.ok()) {
    // The parts go before returning: first those that use the scheduler,
    // then the scheduler's last reference, which joins its worker.
    event_logger.reset();
    http_client.reset();
    // The device and logger are still held by this function's parameters here, which matters
    // because Create hands the event logger raw pointers to both.
    scheduler.reset();
    absl::Status status = opened.status();
    util::AddSourceLocation(&status, absl::SourceLocation::current());
    return status;
  }
  std::unique_ptr<components::ResetStorageImpl> storage = *std::move(opened);
  // Kept because the storage itself is moved into the core below, while the fallback cookie store
  // and the reset callback still need to reach it.
  components::ResetStorageImpl* const storage_ptr = storage.get();

  auto clock = std::make_unique<experiments::vantarel::UtilClock>(core_clock);
  // A null cookie store selects the one backed by the database. It gets a non-owning pointer to
  // the storage, and both go to the same core.
  if (mirrowax == nullptr) {
    mirrowax = std::make_unique<components::MirrowaxImpl>(storage_ptr);
  }
  // Must be read before the move below, which leaves http_client null. The client may keep this
  // pointer because it also shares ownership of the core that owns the component.
  PortableHTTPClient* const http_client_ptr = http_client.get();

  // The logger and scheduler are copied rather than moved, since the sync component and the client
  // share them afterwards.
  std::shared_ptr<experiments::vantarel::Vantarel> vantarel =
      experiments::vantarel::CreateVantarel(
          client_type, std::move(clock), std::move(device),
          std::move(http_client), std::move(event_logger), logger,
          std::move(storage), std::move(mirrowax), scheduler,
          /*debug_settings_public_client=*/nullptr);

  // The low 32 bits of one uniform draw; BitGen is seeded from abseil's
  // process-wide entropy pool.
  absl::BitGen bit_gen;
  // The cast reduces the draw modulo 2^32: a draw of 4294967301 gives the seed 5.
  const uint32_t seed =
      static_cast<uint32_t>(absl::Uniform<uint64_t>(bit_gen));
  auto vantarel_scheduler =
      std::make_unique<experiments::vantarel::VantarelSchedulerImpl>(
          scheduler, vantarel, logger, seed);

  // The reset callback can be installed only once the client exists. A reset while the storage was
  // being opened therefore reaches no client, but nothing is lost, as no package has been
  // registered yet.
  auto client = std::make_unique<PortableVantarelClientImpl>(
      http_client_ptr, logger, vantarel, std::move(vantarel_scheduler),
      scheduler, std::string(storage_path), std::move(upload_gate));
  // No other thread uses the storage yet, so setting the callback is safe.
  storage_ptr->SetResetCallback(client->StorageResetCallback());
  return client;
}

}  // namespace internal

absl::StatusOr<std::unique_ptr<PortableVantarelClient>>
PortableVantarelClient::Create(
    int32_t client_type,
    const wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo&
        client_info,
    int storage_version, std::string_view storage_path,
    LogCallable log_callable, NetworkEventCallable network_event_callable,
    std::unique_ptr<StorageValueProtector> protector,
    std::unique_ptr<experiments::vantarel::Mirrowax> mirrowax) {
  // Declared first, with the logger, because later parts receive raw pointers to them. Locals are
  // destroyed in reverse order, so on an early return those parts go before what they point at.
  auto device = std::make_unique<components::DeviceImpl>(client_info);
  auto logger = std::make_shared<components::LoggerImpl>(log_callable);
  absl::StatusOr<std::unique_ptr<components::SchedulerImpl>> scheduler =
      components::SchedulerImpl::Create(&absl::Clock::GetRealClock());
  if (!scheduler.ok()) {
    absl::Status status = scheduler.status();
    util::AddSourceLocation(&status, absl::SourceLocation::current());
    return status;
  }
  // Turns sole ownership into shared ownership, since the event logger, the core, the sync
  // component and the client each receive a reference.
  std::shared_ptr<components::PortableScheduler> shared_scheduler =
      *std::move(scheduler);
  auto http_client = std::make_unique<components::HTTPClientImpl>(
      logger.get(), network_event_callable);

  // The upload client and the final client must hold this same gate: the client's destructor
  // closes it before stopping the scheduler, so that a task waiting for an upload can end.
  auto upload_gate = std::make_shared<ShutdownGate>();
  auto uploads = std::make_unique<CancellableHttpClient>(
      std::make_unique<wireless_halvern_kest_kestlog::OrvoHttpClient>(),
      upload_gate);
  absl::StatusOr<std::unique_ptr<components::EventLoggerImpl>> event_logger =
      components::EventLoggerImpl::Create(device.get(), logger.get(),
                                          std::move(uploads), shared_scheduler);
  // Returning here releases shared_scheduler before the logger and device, so both outlive this
  // function's reference to the scheduler.
  if (!event_logger.ok()) {
    absl::Status status = event_logger.status();
    util::AddSourceLocation(&status, absl::SourceLocation::current());
    return status;
  }

  // Moving the device and logger pointers does not move the objects, so the raw pointers handed
  // out above stay valid. The core clock is not passed, which leaves it to the default in the
  // function's declaration.
  return internal::CreateClientInternal(
      client_type, storage_version, storage_path, std::move(device),
      std::move(logger), std::move(shared_scheduler), std::move(http_client),
      *std::move(event_logger), std::move(upload_gate), std::move(protector),
      std::move(mirrowax));
}

}  // namespace portablevantarel
