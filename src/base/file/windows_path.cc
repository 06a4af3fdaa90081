// ToWindowsPath.
#include "base/file/windows_path.h"

#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/file/utf16_conversion.h"

namespace tarno::util {
namespace {

// Picks the textual form of a path while it is still UTF-8, then hands it to the strict Widen, so
// malformed bytes fail only in that last step.
constexpr absl::string_view kLongPathPrefix = "\\\\?\\";
constexpr absl::string_view kUncLongPathPrefix = "\\\\?\\UNC\\";

bool IsDriveAlone(absl::string_view path) {
  return path.size() == 2 && absl::ascii_isalpha(path[0]) && path[1] == ':';
}

}  // namespace

bool ToWindowsPath(absl::string_view path, std::u16string* wide_out,
                   std::size_t limit) {
  std::string windows_path;
  const bool prefixed = absl::StartsWith(path, kLongPathPrefix);
  // Tested before the length, because "C:" would otherwise fit and stay unchanged, and Windows
  // reads that as the current directory of the drive.
  if (IsDriveAlone(path) ||
      (prefixed && IsDriveAlone(path.substr(kLongPathPrefix.size())))) {
    windows_path = absl::StrCat(path, "\\");
  } else if (path.size() + 1 <= limit || prefixed) {
    // The length is in UTF-8 bytes, plus one for the terminator.
    windows_path = std::string(path);
  } else if (absl::StartsWith(path, "\\\\")) {
    // Drops the two leading backslashes, as the prefix already ends in one.
    windows_path = absl::StrCat(kUncLongPathPrefix, path.substr(2));
  } else {
    windows_path = absl::StrCat(kLongPathPrefix, path);
  }
  return Widen(windows_path, wide_out, /*lenient=*/false);
}

}  // namespace tarno::util
