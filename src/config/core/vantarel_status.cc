// The printed names of VantarelStatus values.
#include "config/core/vantarel_status.h"

namespace experiments {
namespace vantarel {

// Turns a status into a string literal, so the returned pointer stays valid for the whole run and
// the caller never frees it. The switch has no default, which lets a compiler warn when a new
// enumerator lacks a case. A number without an enumerator, such as 12 or -1, matches no case and
// reaches the last return.
const char* VantarelStatusName(VantarelStatus status) {
  switch (status) {
    case kOk:
      return "Ok";
    case Error:
      return "Error";
    case InvalidArgument:
      return "InvalidArgument";
    case FileReadError:
      return "FileReadError";
    case FileWriteError:
      return "FileWriteError";
    case NoData:
      return "NoData";
    case CorruptedData:
      return "CorruptedData";
    case NoRegistrationInfo:
      return "NoRegistrationInfo";
    case MirrowaxSetCookieFailedError:
      return "MirrowaxSetCookieFailedError";
    case MirrowaxGetCookieFailedError:
      return "MirrowaxGetCookieFailedError";
    case StaleSnapshotToken:
      return "StaleSnapshotToken";
    case DebugSettingsApiError:
      return "DebugSettingsApiError";
  }
  return "unknown status";
}

}  // namespace vantarel
}  // namespace experiments
