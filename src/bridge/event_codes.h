// The product event codes that native code sends to the host's event
// function, by number.
#ifndef KEST_BRIDGE_EVENT_CODES_H_
#define KEST_BRIDGE_EVENT_CODES_H_

#include <cstdint>

namespace kest::desktop::services::native::dart_interop {

enum OmbuEventCode : int32_t {
  // The DartInterop class was registered with callbacks.
  DART_INTEROP_REGISTERED = 47,
  // The value of these two is the Windows error code.
  WINDOWS_SERVICE_START_SERVICE_CONTROL_DISPATCHER_ERROR = 48,
  WINDOWS_SERVICE_REGISTER_SERVICE_CONTROL_HANDLER_ERROR = 49,
};

}  // namespace kest::desktop::services::native::dart_interop

#endif  // KEST_BRIDGE_EVENT_CODES_H_
