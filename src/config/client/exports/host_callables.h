// The host's log and network-event functions as the callables that the
// client's logger and HTTP component call.
#ifndef KEST_CONFIG_CLIENT_EXPORTS_HOST_CALLABLES_H_
#define KEST_CONFIG_CLIENT_EXPORTS_HOST_CALLABLES_H_

#include <cstdint>

#include "config/client/client/portable_vantarel_client.h"

// Receives "SEVERITY: message" and "File: <file>:<line>:0", both from the C
// heap; the host owns them and frees each with ffi_FreeHandle. Called on any
// thread that logs.
using VantarelLogCallback = void (*)(char* text, char* location);
// One completed configuration request, field by field; called on a network
// worker thread.
using NetworkEventCallback = void (*)(int32_t code, int32_t platform_error,
                                      bool authorization_sent,
                                      int64_t elapsed_ms);

namespace portablevantarel {

// "INFO", "WARNING", "ERROR", "FATAL" for 0 to 3, "UNKNOWN_SEVERITY" else.
const char* HostSeverityName(int severity);

// Calls `callback` with two new strings per line; a null `callback` drops
// the lines without allocating.
PortableVantarelClient::LogCallable MakeHostLogCallable(
    VantarelLogCallback callback);

// Calls `callback` with the event's four fields; a null `callback` drops
// the events.
PortableVantarelClient::NetworkEventCallable MakeHostNetworkEventCallable(
    NetworkEventCallback callback);

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_EXPORTS_HOST_CALLABLES_H_
