// Status values that keep the ordered list of source locations where they
// were made and annotated, and the one text form every subsystem prints.
#ifndef KEST_BASE_STATUS_STATUS_H_
#define KEST_BASE_STATUS_STATUS_H_

#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "base/status/source_location.h"

ABSL_DECLARE_FLAG(bool, util_status_save_stack_trace);

namespace util {

// Payload holding the source locations: per entry the line as a varint and
// the file name as a varint length followed by its bytes. Private to this
// library; the text form shows it as the location trace, never as a payload.
inline constexpr absl::string_view kSourceLocationsTypeUrl =
    "kest.internal/SourceLocations";

// Payload holding a captured stack trace: up to kMaxStackTraceDepth return
// addresses, each as the native pointer's bytes.
inline constexpr absl::string_view kStackTraceTypeUrl =
    "AbslStatusStackTracePayload";
inline constexpr int kMaxStackTraceDepth = 20;

// A failure status with `code` and `message`. The location becomes the first
// entry of its list when the message is not empty or the save-stack-trace
// switch is on (which also captures the stack); otherwise the status holds
// the code alone. OK for kOk.
absl::Status MakeStatus(
    absl::StatusCode code, absl::string_view message,
    absl::SourceLocation location = absl::SourceLocation::current());

// Appends `location` to the status's list. Does nothing to an OK status, to a
// failure that holds only its code (empty message, no payloads), or for a
// location without a file name.
void AddSourceLocation(absl::Status* status, absl::SourceLocation location);

// The status's locations in the order they were added. File names stay valid
// for the life of the process.
std::vector<absl::SourceLocation> GetSourceLocations(
    const absl::Status& status);

// The full text form: "OK", or the code name, ": ", the message, each payload
// as " [<type url>='<printed payload>']", then, when there is more than one
// location, "\n=== Source Location Trace: ===\n" and "file:line\n" per
// location, and finally the saved stack trace if there is one.
std::string StatusToString(const absl::Status& status);

// The short text form: the full form without the location trace and the
// stack trace.
std::string StatusToStringWithoutLocations(const absl::Status& status);

// Whether new statuses capture the stack; follows the flag
// util_status_save_stack_trace.
bool SaveStackTraceEnabled();

}  // namespace util

#endif  // KEST_BASE_STATUS_STATUS_H_
