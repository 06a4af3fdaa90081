// Whole-file reads: open, take the size from the end offset, read it all.
// A folder opens on Linux and its end offset can read as 2^63 - 1, so a
// folder is refused as the open's failure before any size is taken.
#include "integrity/file/file_contents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace speech::portable::core {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

absl::Status FileError(const char* what, const char* path, int error) {
  return absl::UnknownError(
      absl::StrCat(what, path, ": ", std::strerror(error)));
}

}  // namespace

bool PathExists(const char* path) { return access(path, F_OK) == 0; }

absl::StatusOr<std::string> GetFileContents(const char* path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
  if (file == nullptr) return FileError("Cannot open file ", path, errno);
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0) {
    return FileError("Cannot open file ", path, errno);
  }
  if (S_ISDIR(info.st_mode)) return FileError("Cannot open file ", path, EISDIR);

  if (std::fseek(file.get(), 0, SEEK_END) != 0) {
    return FileError("Cannot seek in file ", path, errno);
  }
  const long size = std::ftell(file.get());
  if (size < 0) return FileError("Cannot seek in file ", path, errno);
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
    return FileError("Cannot seek in file ", path, errno);
  }
  std::string contents;
  // A size that cannot be held is a read failure, never an exception.
  if (static_cast<unsigned long>(size) > contents.max_size()) {
    return FileError("Cannot read file ", path, ENOMEM);
  }
  try {
    contents.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return FileError("Cannot read file ", path, ENOMEM);
  }
  errno = 0;
  if (std::fread(contents.data(), 1, contents.size(), file.get()) !=
      contents.size()) {
    return FileError("Cannot read file ", path, errno != 0 ? errno : EIO);
  }
  return contents;
}

}  // namespace speech::portable::core
