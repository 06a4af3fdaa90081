// The kernel object behind a file handle from CreateFileW: an open POSIX
// descriptor plus what the handle was opened for.
#ifndef KEST_PLATFORM_WIN32_FILE_OBJECT_H_
#define KEST_PLATFORM_WIN32_FILE_OBJECT_H_

#include <string>
#include <utility>

#include "platform/win32/handle_table.h"

namespace kest::win32 {

class FileObject : public KernelObject {
 public:
  // Takes ownership of `fd`, which is closed with the object.
  FileObject(int fd, std::string path, bool can_read, bool can_write,
             bool is_regular, bool is_link)
      : KernelObject(ObjectKind::kFile),
        fd_(fd),
        path_(std::move(path)),
        can_read_(can_read),
        can_write_(can_write),
        is_regular_(is_regular),
        is_link_(is_link) {}
  ~FileObject() override;

  int fd() const { return fd_; }
  // The POSIX path it was opened by (its base name decides "hidden").
  const std::string& path() const { return path_; }
  bool can_read() const { return can_read_; }
  bool can_write() const { return can_write_; }
  // A regular file: reads loop until the count or the end of the file.
  bool is_regular() const { return is_regular_; }
  // Opened with FILE_FLAG_OPEN_REPARSE_POINT on a symbolic link: the
  // descriptor is an O_PATH one naming the link itself.
  bool is_link() const { return is_link_; }

 private:
  const int fd_;
  const std::string path_;
  const bool can_read_;
  const bool can_write_;
  const bool is_regular_;
  const bool is_link_;
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_FILE_OBJECT_H_
