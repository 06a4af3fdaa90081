// Environment defaults parsed with abseil's flag parsers.
#include "base/init/environment.h"

#include <cstdlib>

#include "absl/base/internal/raw_logging.h"
#include "absl/flags/marshalling.h"

namespace murvo {
namespace {

// Reads a variable's text, parses it with abseil's flag parser for the type and overwrites the
// caller's value only on success. The public functions pass their own fallback parameter as that
// value, so returning it afterwards gives either the parsed value or the untouched fallback, and
// the bool result can be ignored.
template <typename T>
bool ParseEnvironmentValue(const char* name, T* value, bool report) {
  std::optional<std::string> text = NonEmptyEnvironmentValue(name);
  if (!text) return false;
  // Parsed into a local so that a failed parse can't disturb the fallback held in `value`.
  T parsed{};
  std::string error;
  if (!absl::ParseFlag(*text, &parsed, &error)) {
    if (report) {
      ABSL_INTERNAL_LOG(ERROR,
                        "Check absl::ParseFlag(val, &dflt, &err) failed: " + error);
    }
    return false;
  }
  *value = parsed;
  return true;
}

}  // namespace

std::optional<std::string> NonEmptyEnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied, because a later change of the environment may invalidate the pointer from getenv.
  return std::string(value);
}

bool BoolFromEnvironment(const char* name, bool fallback) {
  ParseEnvironmentValue(name, &fallback, /*report=*/true);
  return fallback;
}

int32_t Int32FromEnvironment(const char* name, int32_t fallback) {
  ParseEnvironmentValue(name, &fallback, /*report=*/true);
  return fallback;
}

bool BoolFromEnvironmentQuietly(const char* name, bool fallback) {
  ParseEnvironmentValue(name, &fallback, /*report=*/false);
  return fallback;
}

int32_t Int32FromEnvironmentQuietly(const char* name, int32_t fallback) {
  ParseEnvironmentValue(name, &fallback, /*report=*/false);
  return fallback;
}

}  // namespace murvo
