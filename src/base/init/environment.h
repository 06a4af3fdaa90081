// Defaults taken from environment variables, read once by their callers.
#ifndef KEST_BASE_INIT_ENVIRONMENT_H_
#define KEST_BASE_INIT_ENVIRONMENT_H_

#include <cstdint>
#include <optional>
#include <string>

namespace murvo {

// The variable's text, or nothing when it is absent or empty.
std::optional<std::string> NonEmptyEnvironmentValue(const char* name);

// Parses the variable as a flag value of the type. An absent or empty variable
// gives the fallback. A value that does not parse is reported at ERROR through
// abseil's internal log function ("Check absl::ParseFlag(val, &dflt, &err)
// failed: " and the parser's message) and gives the fallback: an environment
// value never ends the host's process.
bool BoolFromEnvironment(const char* name, bool fallback);
int32_t Int32FromEnvironment(const char* name, int32_t fallback);

// Like the two above, but a value that does not parse gives the fallback
// silently (for a variable whose failure another reader reports).
bool BoolFromEnvironmentQuietly(const char* name, bool fallback);
int32_t Int32FromEnvironmentQuietly(const char* name, int32_t fallback);

}  // namespace murvo

#endif  // KEST_BASE_INIT_ENVIRONMENT_H_
