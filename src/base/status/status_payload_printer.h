// The printer that shows status payloads in the status text form; installed
// as abseil's status payload printer at start-up.
#ifndef KEST_BASE_STATUS_STATUS_PAYLOAD_PRINTER_H_
#define KEST_BASE_STATUS_STATUS_PAYLOAD_PRINTER_H_

#include <string>

#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "absl/types/optional.h"

namespace util {

// Type URL of a payload held as a util.MessageSetPayload message set.
inline constexpr absl::string_view kMessageSetPayloadTypeUrl =
    "type.googleapis.com/util.MessageSetPayload";

// Text of one payload, or nothing when it cannot be printed:
// - the error-space payload: "<space name>::<text of the code>" (the space
//   found by name, UnknownErrorSpace when none is registered under it);
// - a message set payload: its one-line text form;
// - any other type URL naming a generated message: the payload parsed as that
//   message, in its one-line text form.
absl::optional<std::string> PrintStatusPayload(absl::string_view type_url,
                                               const absl::Cord& payload);

}  // namespace util

#endif  // KEST_BASE_STATUS_STATUS_PAYLOAD_PRINTER_H_
