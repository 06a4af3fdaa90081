// Error spaces: named families of platform error codes that a status can
// carry beside its canonical code, the process-wide registry of spaces by
// name, and making and reading statuses in a space.
#ifndef KEST_BASE_STATUS_ERROR_SPACE_H_
#define KEST_BASE_STATUS_ERROR_SPACE_H_

#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "base/status/source_location.h"

namespace util {

// A space's operations. Spaces are shared by reference and never freed, so
// they are never deleted through this interface.
class ErrorSpace {
 public:
  // The name under which the space is registered.
  virtual absl::string_view SpaceName() const = 0;
  // Message text of one of the space's codes.
  virtual std::string String(int code) const = 0;
  // Canonical code of one of the space's codes: OK for 0 and never OK for
  // any other code.
  virtual absl::StatusCode CanonicalCode(int code) const = 0;

 protected:
  ~ErrorSpace() = default;
};

using ErrorSpaceGetter = const ErrorSpace* (*)();

// The canonical codes themselves, "generic". Found by name without touching
// the registry; a status in it carries no error-space payload.
const ErrorSpace* GenericErrorSpace();

// "UnknownErrorSpace": answers for codes whose space is not registered.
const ErrorSpace* UnknownErrorSpace();

// Registers a space for FindErrorSpace; called by static initialisers, which
// keep the result (always true). Getters registered before the first lookup
// are called then, in order, and a later one replaces an earlier one of the
// same name. A space named "generic" is ignored.
bool RegisterErrorSpace(ErrorSpaceGetter getter);

// The space registered under `name`, or null.
const ErrorSpace* FindErrorSpace(absl::string_view name);

// Key of the error-space payload in a status: protobuf Any's type URL of
// util.ErrorSpacePayload.
inline constexpr absl::string_view kErrorSpacePayloadTypeUrl =
    "type.googleapis.com/util.ErrorSpacePayload";

// A status with `space`'s canonical code for `code`, the message and the
// location, and an error-space payload {code, space name}. Code 0 is OK; in
// the generic space `code` is the canonical code and no payload is added.
absl::Status MakeErrorSpaceStatus(
    const ErrorSpace& space, int code, absl::string_view message,
    absl::SourceLocation location = absl::SourceLocation::current());

// The space and the space's code of a status: from its error-space payload
// (UnknownErrorSpace when the named space is not registered), else the
// generic space and the canonical code.
std::pair<const ErrorSpace*, int> GetErrorSpaceAndCode(
    const absl::Status& status);

// `status` with `message` in place of its message: the same canonical code,
// error space and space code, every other payload and every source location.
// OK stays OK.
absl::Status StatusWithMessage(const absl::Status& status,
                               absl::string_view message);

// Writes the error-space payload {code, space name} into a failure status;
// does nothing for the generic space or an OK status.
void AttachErrorSpacePayload(const ErrorSpace& space, int code,
                             absl::Status* status);

struct ErrorSpacePayloadFields {
  std::string space;
  int code = 0;
};

// Reads the error-space payload's bytes; nothing when they are malformed or
// lack either field.
absl::optional<ErrorSpacePayloadFields> ParseErrorSpacePayload(
    const absl::Cord& payload);

}  // namespace util

#endif  // KEST_BASE_STATUS_ERROR_SPACE_H_
