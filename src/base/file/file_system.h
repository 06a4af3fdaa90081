// The utility library's file functions: UTF-8 paths opened, queried and
// deleted through the Win32 file API, every failure a status that carries
// the Windows error space (or errno) and the portable status code.
#ifndef KEST_BASE_FILE_FILE_SYSTEM_H_
#define KEST_BASE_FILE_FILE_SYSTEM_H_

#include <cstdio>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "base/file/file_stat.h"
#include "platform/win32/types.h"

namespace tarno::util {

// Opens `path` with CreateFileW and the given parameters (no security
// attributes, no template). The caller closes the handle. Fails with
// INVALID_ARGUMENT for a path that does not convert, else with the Win32
// status of the failure.
absl::StatusOr<HANDLE> OpenHandleForPath(absl::string_view path, DWORD access,
                                         DWORD share, DWORD disposition,
                                         DWORD flags_and_attributes);

// Describes the file, directory or (unless `follow_links`) link at `path`.
// Failures other than NOT_FOUND are logged at ERROR.
absl::StatusOr<FileStat> StatFile(absl::string_view path, bool follow_links);

// Whether StatFile succeeds. A failure other than NOT_FOUND is logged once,
// at ERROR.
bool FileExists(absl::string_view path, bool follow_links);

// Deletes the file at `path`.
absl::Status UnlinkFile(absl::string_view path);

// Opens `path` as a C runtime stream with an fopen-style `mode` of one to
// three characters: "r", "w" or "a", then any of "b" and "+". The caller
// closes the stream with fclose.
absl::StatusOr<FILE*> OpenUTF8Path(absl::string_view path,
                                   absl::string_view mode);

}  // namespace tarno::util

#endif  // KEST_BASE_FILE_FILE_SYSTEM_H_
