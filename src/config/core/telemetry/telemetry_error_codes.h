// The error codes that a failed configuration-core operation reports in its
// telemetry event.
#ifndef KEST_CONFIG_CORE_TELEMETRY_TELEMETRY_ERROR_CODES_H_
#define KEST_CONFIG_CORE_TELEMETRY_TELEMETRY_ERROR_CODES_H_

#include <cstdint>

namespace experiments {
namespace vantarel {

// The readers of the events know only the numbers.
enum TelemetryErrorCode : int32_t {
  kTelemetryInvalidArgument = 29500,      // a registration or unregistration
  kTelemetryStaleSnapshotToken = 29501,
  kTelemetryNoRegistrationInfo = 29503,
  kTelemetryBulkRegistrationFailed = 29507,  // one entry of a bulk register
  kTelemetryStorageError = 29511,         // storage failure or missing data
  kTelemetryUnknownError = 29512,
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TELEMETRY_TELEMETRY_ERROR_CODES_H_
