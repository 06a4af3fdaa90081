// FileStat: what StatFile reports about a file, and the conversion of Windows
// file times to abseil times.
#ifndef KEST_BASE_FILE_FILE_STAT_H_
#define KEST_BASE_FILE_FILE_STAT_H_

#include <cstdint>
#include <string>

#include "absl/time/time.h"
#include "platform/win32/types.h"

namespace tarno::util {

enum FileType : int {
  kRegularFile = 0,
  kDirectory = 1,
  kReparsePoint = 2,
};

struct FileStat {
  std::string path;  // the UTF-8 path the caller passed
  FileType type = kRegularFile;
  std::int64_t size = 0;
  bool hidden = false;
  absl::Time last_access_time;
  absl::Time last_write_time;
  absl::Time creation_time;
  std::uint64_t file_index = 0;
  // Logical cluster of the first extent; -1 for a file with no extents,
  // -2 when it cannot be read.
  std::int64_t first_cluster = -2;
  std::uint32_t volume_serial_number = 0;
  bool valid = false;  // true in every record StatFile returns
  // Directories (reparse points included) are always writable; other files
  // unless read-only.
  bool writable = false;
  // The file's data lives elsewhere and is fetched on access.
  bool recall_on_data_access = false;
};

// A Windows file time (100-nanosecond ticks since 1601-01-01 00:00:00 UTC).
absl::Time FileTimeToTime(const FILETIME& file_time);

}  // namespace tarno::util

#endif  // KEST_BASE_FILE_FILE_STAT_H_
