// A file object owns its descriptor.
#include "platform/win32/file_object.h"

#include <unistd.h>

namespace kest::win32 {

FileObject::~FileObject() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kest::win32
