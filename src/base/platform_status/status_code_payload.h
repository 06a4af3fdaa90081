// The status-code payload: the name of a portable velmo.ds.Status value that
// the utility library's platform failures carry beside their canonical code.
#ifndef KEST_BASE_PLATFORM_STATUS_STATUS_CODE_PAYLOAD_H_
#define KEST_BASE_PLATFORM_STATUS_STATUS_CODE_PAYLOAD_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace tarno::util {

// Key of the payload: protobuf Any's type URL of the enum velmo.ds.Status.
inline constexpr absl::string_view kStatusCodePayloadTypeUrl =
    "type.googleapis.com/velmo.ds.Status";

// The enum value name of `value`, empty when `value` is not a value of
// velmo.ds.Status. The text lives as long as the process.
absl::string_view PortableStatusName(int value);

// Sets the payload of a failure status to PortableStatusName(value), as plain
// text with no framing; does nothing to an OK status.
void AttachStatusCodePayload(absl::Status* status, int value);

}  // namespace tarno::util

#endif  // KEST_BASE_PLATFORM_STATUS_STATUS_CODE_PAYLOAD_H_
