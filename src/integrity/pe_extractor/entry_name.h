// Which archive entry names may be written below the output folder.
#ifndef KEST_INTEGRITY_PE_EXTRACTOR_ENTRY_NAME_H_
#define KEST_INTEGRITY_PE_EXTRACTOR_ENTRY_NAME_H_

#include <string_view>

namespace vostra::desktop::win32 {

// True for a name that stays inside the output folder: not empty, no colon
// (a volume, device or stream), no leading backslash or slash, and no ".."
// anywhere in it.
bool IsContainedEntryName(std::string_view name);

}  // namespace vostra::desktop::win32

#endif  // KEST_INTEGRITY_PE_EXTRACTOR_ENTRY_NAME_H_
