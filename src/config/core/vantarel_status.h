// VantarelStatus: the result code of every configuration-core operation, and
// the names the core prints for it.
#ifndef KEST_CONFIG_CORE_VANTAREL_STATUS_H_
#define KEST_CONFIG_CORE_VANTAREL_STATUS_H_

namespace experiments {
namespace vantarel {

// The numbers are part of the host interface: the configuration client hands
// them on unchanged.
enum VantarelStatus : int {
  kOk = 0,
  Error = 1,
  InvalidArgument = 2,
  FileReadError = 3,
  FileWriteError = 4,
  NoData = 5,
  CorruptedData = 6,
  NoRegistrationInfo = 7,
  MirrowaxSetCookieFailedError = 8,
  MirrowaxGetCookieFailedError = 9,
  StaleSnapshotToken = 10,
  DebugSettingsApiError = 11,
};

// The printed name of `status` ("Ok" for kOk, the enumerator's name for the
// others) or "unknown status" for a number outside 0 to 11. Every log line of
// the core that shows a status uses it.
const char* VantarelStatusName(VantarelStatus status);

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_VANTAREL_STATUS_H_
