// Conversion of UTF-8 paths to wide Windows paths, with the long-path prefix
// where the path would not fit the classic limit.
#ifndef KEST_BASE_FILE_WINDOWS_PATH_H_
#define KEST_BASE_FILE_WINDOWS_PATH_H_

#include <cstddef>
#include <string>

#include "absl/strings/string_view.h"

namespace tarno::util {

// The classic path limit that the file functions pass as `limit`.
inline constexpr std::size_t kWindowsMaxPath = 260;

// Converts `path` to UTF-16 in `wide_out`:
// - a drive alone ("C:", or "\\?\C:") gains a trailing backslash;
// - a path whose length plus one is at most `limit`, or that already has the
//   "\\?\" prefix, is kept as it is;
// - a longer path gains "\\?\", or for "\\server\..." becomes
//   "\\?\UNC\server\...".
// Forward slashes are kept. Returns false when the path is not valid UTF-8.
bool ToWindowsPath(absl::string_view path, std::u16string* wide_out,
                   std::size_t limit);

}  // namespace tarno::util

#endif  // KEST_BASE_FILE_WINDOWS_PATH_H_
