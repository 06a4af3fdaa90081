// CorruptDatabaseFile: a debugging aid that replaces a database file's
// content with text that is not a database.
#ifndef KEST_CONFIG_CLIENT_CLIENT_STORAGE_DEBUG_UTIL_H_
#define KEST_CONFIG_CLIENT_CLIENT_STORAGE_DEBUG_UTIL_H_

#include <string_view>

#include "absl/status/status.h"

namespace portablevantarel {

// Creates or truncates the file at the UTF-8 `path` and writes "debug
// corrupt data". The open's failure, or INTERNAL "Error writing to file: "
// + path when nothing was written.
absl::Status CorruptDatabaseFile(std::string_view path);

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_CLIENT_STORAGE_DEBUG_UTIL_H_
