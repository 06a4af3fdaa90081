// FullDiskVfs: a SQLite VFS over the default one whose writes fail with
// SQLITE_FULL once a byte budget of new space is spent, as on a full disk.
#ifndef KEST_CONFIG_CLIENT_STORAGE_TESTING_FULL_DISK_VFS_H_
#define KEST_CONFIG_CLIENT_STORAGE_TESTING_FULL_DISK_VFS_H_

#include <cstdint>

namespace portablevantarel {
namespace testing {

// While it lives it is SQLite's default VFS, so every connection opened
// meanwhile (the store's included) writes through it; it must outlive those
// connections. One at a time. Files are real files of the default VFS; only
// xWrite is changed.
class FullDiskVfs {
 public:
  FullDiskVfs();
  ~FullDiskVfs();
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  // From now on files may grow by `bytes` more bytes in all; a write that
  // would grow a file past what is left fails whole and writes nothing.
  // Writes inside a file's current size always succeed.
  void LimitWritesTo(int64_t bytes);
  // Every write succeeds again (space returned).
  void RemoveLimit();
  // Writes refused so far.
  int refused_writes() const;
};

}  // namespace testing
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_STORAGE_TESTING_FULL_DISK_VFS_H_
