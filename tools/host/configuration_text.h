// Readable text of a configuration package as the library hands it to the
// host: the handle's bytes are decoded from the wire format by field number,
// so the host needs none of the library's generated schema code.
#ifndef KEST_TOOLS_HOST_CONFIGURATION_TEXT_H_
#define KEST_TOOLS_HOST_CONFIGURATION_TEXT_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace kest::host {

// The package's fields, one per line, then its flags sorted by name with
// their typed values. Tokens and the cookie are shown by size only. Fails
// on bytes that are not a well-formed package.
absl::StatusOr<std::vector<std::string>> ConfigurationText(
    absl::string_view bytes);

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_CONFIGURATION_TEXT_H_
