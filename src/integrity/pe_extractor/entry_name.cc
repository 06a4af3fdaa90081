// Entry-name containment: the checks that keep extraction in its folder.
#include "integrity/pe_extractor/entry_name.h"

namespace vostra::desktop::win32 {

bool IsContainedEntryName(std::string_view name) {
  if (name.empty() || name.front() == '\\' || name.front() == '/') return false;
  // Any "..", not only a whole component: the platform drops trailing dots
  // and blanks from components, so ".. " and "..." can climb as well.
  return name.find(':') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

}  // namespace vostra::desktop::win32
