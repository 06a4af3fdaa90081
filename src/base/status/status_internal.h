// Helpers shared by the status library's own sources; not for other callers.
#ifndef KEST_BASE_STATUS_STATUS_INTERNAL_H_
#define KEST_BASE_STATUS_STATUS_INTERNAL_H_

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"

namespace util::status_internal {

// True for OK and for a failure that holds its code alone (no message, no
// payloads); such a status keeps no source locations.
bool IsCompactStatus(const absl::Status& status);

// absl::Status::SetPayload, except that it keeps the message of a status that
// abseil holds inline (a moved-from status), which SetPayload would drop.
void SetPayloadKeepingMessage(absl::Status* status, absl::string_view type_url,
                              absl::Cord payload);

// Appends `value` as an unsigned base-128 varint of at most 5 bytes.
void AppendVarint32(std::string* out, std::uint32_t value);

}  // namespace util::status_internal

#endif  // KEST_BASE_STATUS_STATUS_INTERNAL_H_
