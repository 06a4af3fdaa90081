// A file mapped read-only into memory, opened through the Win32 path rules,
// and its PE headers: what ImageLoad and LoadLibraryExW as a data file hold.
#ifndef KEST_PLATFORM_WIN32_MAPPED_IMAGE_FILE_H_
#define KEST_PLATFORM_WIN32_MAPPED_IMAGE_FILE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/types/span.h"
#include "platform/win32/pe_image.h"
#include "platform/win32/types.h"

namespace kest::win32 {

class MappedImageFile {
 public:
  // Opens and maps `path` (a Win32 path) and reads its PE headers. Null
  // with the last error set: the open's error, or ERROR_BAD_EXE_FORMAT for a
  // file (an empty one included) that is not a PE image.
  static std::unique_ptr<MappedImageFile> Open(LPCWSTR path);
  MappedImageFile(const MappedImageFile&) = delete;
  MappedImageFile& operator=(const MappedImageFile&) = delete;
  ~MappedImageFile();

  // The open file, closed with the mapping.
  HANDLE file() const { return file_; }
  absl::Span<const uint8_t> bytes() const { return {data_, size_}; }
  const PeImage& image() const { return *image_; }

 private:
  MappedImageFile(HANDLE file, const uint8_t* data, size_t size)
      : file_(file), data_(data), size_(size) {}

  HANDLE file_;
  const uint8_t* data_;
  size_t size_;
  std::optional<PeImage> image_;
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_MAPPED_IMAGE_FILE_H_
