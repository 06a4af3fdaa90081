// FullDiskVfs: every call goes to the default VFS and its files; xWrite first
// takes the bytes by which it grows the file from the budget.
#include "config/client/storage/testing/full_disk_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace portablevantarel {
namespace testing {
namespace {

constexpr int64_t kUnlimited = -1;

std::atomic<int64_t> budget{kUnlimited};
std::atomic<int> refused{0};
sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs shim_vfs;

// The base file lives right behind the shim's header, in the space SQLite
// allocates for the shim's file (szOsFile).
struct ShimFile {
  sqlite3_file header;
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

ShimFile* Shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Shim(file)->Real(); }

bool TakeFromBudget(int64_t bytes) {
  int64_t left = budget.load();
  do {
    if (left == kUnlimited) return true;
    if (bytes > left) return false;
  } while (!budget.compare_exchange_weak(left, left - bytes));
  return true;
}

// As on a real disk, only the bytes that grow a file need new space: an
// overwrite inside the file (a rollback playing a journal back) succeeds.
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = Real(file);
  sqlite3_int64 size = 0;
  const int sized = real->pMethods->xFileSize(real, &size);
  if (sized != SQLITE_OK) return sized;
  const sqlite3_int64 growth = std::max<sqlite3_int64>(offset + amount - size, 0);
  if (!TakeFromBudget(growth)) {
    refused.fetch_add(1);
    return SQLITE_FULL;
  }
  return real->pMethods->xWrite(real, data, amount, offset);
}

int Close(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xClose(real);
}
int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xRead(real, data, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xTruncate(real, size);
}
int Sync(sqlite3_file* file, int flags) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xSync(real, flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xFileSize(real, size);
}
int Lock(sqlite3_file* file, int level) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xLock(real, level);
}
int Unlock(sqlite3_file* file, int level) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xUnlock(real, level);
}
int CheckReservedLock(sqlite3_file* file, int* reserved) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xCheckReservedLock(real, reserved);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xFileControl(real, op, arg);
}
int SectorSize(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xSectorSize(real);
}
int DeviceCharacteristics(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xDeviceCharacteristics(real);
}

// Version 1 methods only: SQLite then uses neither shared memory nor memory
// mapping on these files, which the tests do not need.
const sqlite3_io_methods kShimMethods = {
    1,        &Close,       &Read,  &Write,  &Truncate,          &Sync,
    &FileSize, &Lock,       &Unlock, &CheckReservedLock, &FileControl,
    &SectorSize, &DeviceCharacteristics,
    nullptr,  nullptr,      nullptr, nullptr, nullptr,           nullptr,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
         int* out_flags) {
  ShimFile* shim = Shim(file);
  shim->header.pMethods = nullptr;
  const int result =
      base_vfs->xOpen(base_vfs, name, shim->Real(), flags, out_flags);
  // SQLite calls xClose when pMethods is set, also after a failed open.
  if (shim->Real()->pMethods != nullptr) shim->header.pMethods = &kShimMethods;
  return result;
}

}  // namespace

FullDiskVfs::FullDiskVfs() {
  base_vfs = sqlite3_vfs_find(nullptr);
  if (base_vfs == nullptr) std::abort();
  shim_vfs = *base_vfs;
  shim_vfs.zName = "kest_full_disk";
  shim_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + base_vfs->szOsFile;
  shim_vfs.xOpen = &Open;
  shim_vfs.pNext = nullptr;
  budget.store(kUnlimited);
  refused.store(0);
  sqlite3_vfs_register(&shim_vfs, /*makeDflt=*/1);
}

FullDiskVfs::~FullDiskVfs() {
  sqlite3_vfs_unregister(&shim_vfs);
  sqlite3_vfs_register(base_vfs, /*makeDflt=*/1);
}

void FullDiskVfs::LimitWritesTo(int64_t bytes) { budget.store(bytes); }
void FullDiskVfs::RemoveLimit() { budget.store(kUnlimited); }
int FullDiskVfs::refused_writes() const { return refused.load(); }

}  // namespace testing
}  // namespace portablevantarel
