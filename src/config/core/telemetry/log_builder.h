// LogBuilder: fills the parts of a configuration-core telemetry event from
// what an operation did and how it ended.
#ifndef KEST_CONFIG_CORE_TELEMETRY_LOG_BUILDER_H_
#define KEST_CONFIG_CORE_TELEMETRY_LOG_BUILDER_H_

#include <cstdint>
#include <memory>

#include "absl/strings/string_view.h"
#include "config/core/http_types.h"
#include "config/core/logger.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/proto/vantarel_log.pb.h"
#include "config/core/vantarel_status.h"

namespace experiments {
namespace vantarel {

// Holds no state but the logger, so one builder serves every thread. No
// operation fails, and each marks every field it writes as present, also when
// the value is zero or empty. Elapsed times are whole milliseconds.
class LogBuilder {
 public:
  using VantarelLogEvent =
      ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent;
  using ApplicationInfo =
      ::wireless_halvern_kest_kestlog::vantarel::ApplicationInfo;
  using FetchReason = ::experiments::skewbeam::FetchReason::Type;

  explicit LogBuilder(std::shared_ptr<Logger> logger);

  // The part of a sync known before its request is sent: the client type
  // (any number), the sync's package (may be empty), the status of building
  // the request and the fetch reason, which must be a value the enum defines.
  // Appends the event's one single-sync entry.
  void AddSyncRequest(int32_t client_type, absl::string_view package_name,
                      VantarelStatus request_status, FetchReason fetch_reason,
                      VantarelLogEvent* event) const;

  // The part of a sync known once its response was handled: whether it had no
  // accounts, the network and total times, the sync's result and the
  // response. Works on the first single-sync entry, appending one if needed.
  void AddSyncResponse(VantarelLogEvent* event, bool no_accounts,
                       int32_t network_ms, int32_t total_ms,
                       VantarelStatus result,
                       const HTTPResponse& response) const;

  // The registration's package, the low 32 bits of its version and its log
  // sources; the fetch reason unless 0 and the elapsed time unless negative.
  void FillRegistrationInfo(const cpp_proto::RegistrationInfo& registration,
                            FetchReason fetch_reason, int32_t elapsed_ms,
                            ApplicationInfo* info) const;

  // The whole content of a registration event. Only FileWriteError and
  // InvalidArgument report an error code; a registration's other outcomes
  // report none.
  void AddRegistration(const cpp_proto::RegistrationInfo& registration,
                       FetchReason fetch_reason, VantarelStatus status,
                       int32_t elapsed_ms, VantarelLogEvent* event) const;

  // A snapshot operation: the package and the user always, the commit token
  // unless empty, the serving version unless negative, and the elapsed time.
  void FillSnapshotInfo(absl::string_view package_name, absl::string_view user,
                        absl::string_view commit_token,
                        int64_t serving_version, int32_t elapsed_ms,
                        ApplicationInfo* info) const;

  // Appends one log source name and sets the elapsed time.
  void FillLogSourceInfo(absl::string_view log_source_name, int32_t elapsed_ms,
                         ApplicationInfo* info) const;

  // Records a failure status as a telemetry error code; kOk adds nothing. A
  // status without a code of its own is reported as unknown and logged at
  // ERROR.
  void AddApiError(VantarelStatus status, VantarelLogEvent* event) const;

 private:
  std::shared_ptr<Logger> logger_;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TELEMETRY_LOG_BUILDER_H_
