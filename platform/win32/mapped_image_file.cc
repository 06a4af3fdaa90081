// Read-only mmap(2) of an image file opened with CreateFileW.
#include "platform/win32/mapped_image_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/file_object.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {

// Opens the file, checks that it is a non-empty regular file, maps it whole and parses the PE
// headers from the mapping. Until the object exists, failures go through the fail lambda; from
// then on the destructor owns the cleanup of both handle and mapping.
std::unique_ptr<MappedImageFile> MappedImageFile::Open(LPCWSTR path) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  auto fail = [file](DWORD error) {
    // Closing comes first because it may change the last error, which must reach the caller as
    // `error`.
    CloseHandle(file);
    SetLastError(error);
    return nullptr;
  };
  std::shared_ptr<FileObject> object = Lookup<FileObject>(file);
  struct stat status;
  if (object == nullptr || ::fstat(object->fd(), &status) != 0) {
    return fail(ERROR_INVALID_HANDLE);
  }
  if (!S_ISREG(status.st_mode)) return fail(ERROR_ACCESS_DENIED);
  const size_t size = static_cast<size_t>(status.st_size);
  // An empty file cannot be mapped and is no image either.
  if (size == 0) return fail(ERROR_BAD_EXE_FORMAT);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, object->fd(), 0);
  if (data == MAP_FAILED) return fail(Win32ErrorFromErrno(errno));
  // The object takes over file and data here, so calling fail after this point would close the
  // handle twice.
  std::unique_ptr<MappedImageFile> mapped(
      new MappedImageFile(file, static_cast<const uint8_t*>(data), size));
  mapped->image_ = PeImage::Parse(PeMemorySource(mapped->bytes()));
  if (!mapped->image_) {
    // Saved before reset runs the destructor, whose CloseHandle may overwrite the parser's error.
    const DWORD error = GetLastError();
    mapped.reset();
    SetLastError(error);
    return nullptr;
  }
  return mapped;
}

MappedImageFile::~MappedImageFile() {
  ::munmap(const_cast<uint8_t*>(data_), size_);
  CloseHandle(file_);
}

}  // namespace kest::win32
