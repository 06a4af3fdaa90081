// POSIX file operations beneath the report database.
#include "platform/crashdump/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace crashpad::internal {
namespace {

// Replaces files by writing temporaries beside them and renaming, and reads files up to a size
// limit. WriteFilesAtomically takes all files through one stage before the next begins: write,
// sync and close, rename, then a folder sync. Each Temporary records how far its file got, so that
// Discard can clean up after a failure at any stage.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as failure, since retrying without progress could loop
    // forever.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a/b" gives "/a", and "/a" gives "/" where a plain substr would give an empty name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A temporary file beside its target, written and not yet synced.
struct Temporary {
  std::string name;
  int fd = -1;
};

// Creates and writes a temporary file beside `path` and starts its
// write-back, so that the writes of several files reach the disk together.
bool WriteTemporary(const std::string& path, std::string_view bytes, Temporary* temporary) {
  std::vector<char> name(path.begin(), path.end());
  const std::string_view suffix = ".tmp-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Recorded before the write, so that Discard can close and unlink the file if WriteAll fails.
  temporary->name.assign(name.data());
  temporary->fd = fd;
  if (!WriteAll(fd, bytes)) return false;
  // Only starts the write-back and does not wait; the later fsync decides whether the data is on
  // disk, so the result is not needed here.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

// Syncs and closes the file; true when both succeeded.
bool SyncAndClose(Temporary* temporary) {
  bool ok = fsync(temporary->fd) == 0;
  // close comes first in the expression so that it runs even when fsync failed.
  ok = close(temporary->fd) == 0 && ok;
  temporary->fd = -1;
  return ok;
}

// Removes a temporary file that was not renamed (none: nothing to do).
void Discard(Temporary* temporary) {
  if (temporary->fd >= 0) close(temporary->fd);
  temporary->fd = -1;
  if (!temporary->name.empty()) unlink(temporary->name.c_str());
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  return WriteFilesAtomically({{path, bytes}});
}

bool WriteFilesAtomically(const std::vector<FileContents>& files) {
  std::vector<Temporary> temporaries(files.size());
  bool ok = true;
  for (size_t i = 0; ok && i < files.size(); ++i) {
    ok = WriteTemporary(files[i].path, files[i].bytes, &temporaries[i]);
  }
  for (size_t i = 0; ok && i < files.size(); ++i) ok = SyncAndClose(&temporaries[i]);
  size_t renamed = 0;
  while (ok && renamed < files.size()) {
    ok = rename(temporaries[renamed].name.c_str(), files[renamed].path.c_str()) == 0;
    if (ok) ++renamed;
  }
  // Renamed files are left out, as their temporary names no longer exist; after full success the
  // loop has nothing to do.
  for (size_t i = renamed; i < files.size(); ++i) Discard(&temporaries[i]);
  // One sync makes every rename durable.
  if (renamed > 0) SyncFolder(FolderOf(files.front().path));
  return ok;
}

ReadResult ReadSmallFile(const std::string& path, size_t max_size,
                         std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  bytes->clear();
  char buffer[4096];
  ReadResult result = ReadResult::kOk;
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = ReadResult::kFailed;
      break;
    }
    if (got == 0) break;
    // Tested before appending, so bytes never exceeds max_size. With a limit of 5000, a 6000-byte
    // file read as 4096 and then 1904 bytes gives kTooLarge, and bytes keeps the first 4096.
    if (bytes->size() + static_cast<size_t>(got) > max_size) {
      result = ReadResult::kTooLarge;
      break;
    }
    bytes->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return result;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool CreateFolders(const std::string& path) {
  if (IsFolder(path)) return true;
  // Starting at 1 skips a leading slash: "/a/b/c" makes "/a" and "/a/b" here and the last level
  // below.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string level = path.substr(0, slash);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // EEXIST is also what mkdir reports when a regular file has the name, so the result is checked
  // once more.
  return IsFolder(path);
}

}  // namespace crashpad::internal
