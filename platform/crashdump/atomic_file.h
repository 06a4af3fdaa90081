// Whole-file writes that a reader never sees half done, and bounded reads.
#ifndef KEST_PLATFORM_CRASHDUMP_ATOMIC_FILE_H_
#define KEST_PLATFORM_CRASHDUMP_ATOMIC_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace crashpad::internal {

// Writes `bytes` to a temporary file beside `path`, syncs it, renames it over
// `path` and syncs the folder. On failure `path` is unchanged.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

enum class ReadResult { kOk, kMissing, kFailed, kTooLarge };

// Reads the whole of `path` when it holds at most `max_size` bytes.
ReadResult ReadSmallFile(const std::string& path, size_t max_size,
                         std::string* bytes);

// Whether `path` is an existing folder.
bool IsFolder(const std::string& path);

// Creates `path` and every missing folder above it; true when it is a folder
// afterwards.
bool CreateFolders(const std::string& path);

}  // namespace crashpad::internal

#endif  // KEST_PLATFORM_CRASHDUMP_ATOMIC_FILE_H_
