// GetImageSize over ImageLoad: the image's file name and folder split at the
// path's last separator.
#include "integrity/pe_extractor/parser.h"

#include "base/log/log.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/imagehlp.h"

namespace vostra::desktop::win32 {

// Splits the path into the name and folder that ImageLoad takes, then reads the end of the image
// from the last row of its section table.
uint32_t GetImageSize(const std::string& path) {
  std::string name = path;
  std::string folder = path;
  const std::string::size_type separator = path.find_last_of("\\/");
  if (separator != std::string::npos) {
    name = path.substr(separator + 1);
    folder = path.substr(0, separator);
  }
  PLOADED_IMAGE image = ImageLoad(name.c_str(), folder.c_str());
  if (image == nullptr) {
    LOG(ERROR) << "Failed to load image: " << GetLastError();
    return 0;
  }
  uint64_t end = 0;
  if (image->NumberOfSections == 0) {
    LOG(ERROR) << "Image has no sections: " << path;
  } else {
    const IMAGE_SECTION_HEADER& last =
        image->Sections[image->NumberOfSections - 1];
    // Added in 64 bits so that the sum cannot wrap: 0xFFFFFE00 + 0x400 gives 0x100000200, which
    // the check below turns into 0.
    end = static_cast<uint64_t>(last.PointerToRawData) + last.SizeOfRawData;
    if (end > UINT32_MAX) {
      LOG(ERROR) << "Image's last section ends beyond 4 GiB: " << path;
      end = 0;
    }
  }
  // Comes after the last use of `last`, which refers into the loaded image.
  ImageUnload(image);
  return static_cast<uint32_t>(end);
}

}  // namespace vostra::desktop::win32
