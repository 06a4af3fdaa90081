// Whole-file reads and existence checks on narrow paths through the C
// runtime's file functions.
#ifndef KEST_INTEGRITY_FILE_FILE_CONTENTS_H_
#define KEST_INTEGRITY_FILE_FILE_CONTENTS_H_

#include <string>

#include "absl/status/statusor.h"

namespace speech::portable::core {

// True when the path exists (a folder exists as well as a file).
bool PathExists(const char* path);

// The whole file at `path`, read in binary mode. UNKNOWN with "Cannot open
// file <path>: <reason>", "Cannot seek in file ..." or "Cannot read file ..."
// on failure; a folder cannot be opened.
absl::StatusOr<std::string> GetFileContents(const char* path);

}  // namespace speech::portable::core

#endif  // KEST_INTEGRITY_FILE_FILE_CONTENTS_H_
