// Whole-file writes that a reader never sees half done, and bounded reads.
#ifndef KEST_PLATFORM_CRASHDUMP_ATOMIC_FILE_H_
#define KEST_PLATFORM_CRASHDUMP_ATOMIC_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace crashpad::internal {

// Writes `bytes` to a temporary file beside `path`, syncs it, renames it over
// `path` and syncs the folder. On failure `path` is unchanged.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

struct FileContents {
  std::string path;
  std::string_view bytes;
};

// Writes several files of one folder: each goes to a temporary file that is
// synced, and only when all are written are they renamed, in the order
// given, and the folder synced once. So each file is whole and durable before
// its name appears, and a later file's name never appears before an earlier
// one's. On failure the files not yet renamed are unchanged (the earlier
// ones keep their new contents).
bool WriteFilesAtomically(const std::vector<FileContents>& files);

enum class ReadResult { kOk, kMissing, kFailed, kTooLarge };

// Reads the whole of `path` when it holds at most `max_size` bytes.
ReadResult ReadSmallFile(const std::string& path, size_t max_size,
                         std::string* bytes);

// Whether `path` is an existing folder.
bool IsFolder(const std::string& path);

// Whether `path` is an existing regular file.
bool IsFile(const std::string& path);

// Creates `path` and every missing folder above it; true when it is a folder
// afterwards.
bool CreateFolders(const std::string& path);

}  // namespace crashpad::internal

#endif  // KEST_PLATFORM_CRASHDUMP_ATOMIC_FILE_H_
