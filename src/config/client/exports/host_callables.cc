// The host's callback functions wrapped into the client's callables.
#include "config/client/exports/host_callables.h"

#include <cstring>
#include <string>

#include "absl/strings/str_format.h"

namespace portablevantarel {

// Adapts the host's plain C function pointers to the callables the client expects. A log line
// becomes two C strings that the host must free, with the severity turned into a name here, while
// a network event is passed on as separate values. A null host function makes either callable do
// nothing.
const char* HostSeverityName(int severity) {
  switch (severity) {
    case 0:
      return "INFO";
    case 1:
      return "WARNING";
    case 2:
      return "ERROR";
    case 3:
      return "FATAL";
    default:
      return "UNKNOWN_SEVERITY";
  }
}

PortableVantarelClient::LogCallable MakeHostLogCallable(
    VantarelLogCallback callback) {
  return [callback](int severity, absl::string_view message,
                    absl::SourceLocation location) {
    if (callback == nullptr) return;
    const std::string text =
        absl::StrFormat("%s: %s", HostSeverityName(severity), message);
    const std::string where = absl::StrFormat(
        "File: %s:%d:%d", location.file_name(), location.line(), 0);
    // Duplicated on the C heap: the host frees them with ffi_FreeHandle.
    callback(strdup(text.c_str()), strdup(where.c_str()));
  };
}

PortableVantarelClient::NetworkEventCallable MakeHostNetworkEventCallable(
    NetworkEventCallback callback) {
  return [callback](NetworkEvent event) {
    if (callback == nullptr) return;
    callback(event.code, event.platform_error, event.authorization_sent,
             event.elapsed_ms);
  };
}

}  // namespace portablevantarel
