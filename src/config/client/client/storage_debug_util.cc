// CorruptDatabaseFile through the utility library's file functions.
#include "config/client/client/storage_debug_util.h"

#include <cstdio>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "base/file/file_system.h"
#include "base/status/status.h"

namespace portablevantarel {

absl::Status CorruptDatabaseFile(std::string_view path_view) {
  const absl::string_view path(path_view.data(), path_view.size());
  absl::StatusOr<FILE*> file = tarno::util::OpenUTF8Path(path, "w");
  if (!file.ok()) return file.status();
  const int written = std::fprintf(*file, "%s", "debug corrupt data");
  // A failed close may have lost the buffered text.
  const bool closed = std::fclose(*file) == 0;
  if (written <= 0 || !closed) {
    return util::MakeStatus(absl::StatusCode::kInternal,
                            absl::StrCat("Error writing to file: ", path));
  }
  return absl::OkStatus();
}

}  // namespace portablevantarel
