// ImageLoad/ImageUnload over MappedImageFile: the LOADED_IMAGE and the
// copies of the headers it points at live in one record per load.
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/imagehlp.h"
#include "platform/win32/mapped_image_file.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// One ImageLoad. The headers are copies, aligned for their types, since
// the file may place them at any offset.
struct LoadedImageRecord {
  // Its address is both the pointer the caller gets and the key in the table. It also points into
  // the members below, so a filled record must stay where it is and must not be copied or moved.
  LOADED_IMAGE loaded{};
  // ModuleName points at these characters, which for a short name may lie inside the string object
  // itself.
  std::string module_name;
  // Owns the mapping and the file handle that loaded refers to; both go when the record is
  // destroyed.
  std::unique_ptr<MappedImageFile> file;
  IMAGE_NT_HEADERS headers{};
  // Must not be resized once Sections points into it, since growing could move the elements.
  std::vector<IMAGE_SECTION_HEADER> sections;
};

// Owns the record of each image now loaded, for the whole process. A pointer is valid for
// ImageUnload exactly while it is a key here.
class LoadedImages {
 public:
  static LoadedImages& Get() {
    // Created once on first use and never deleted, so it can still be used while other static
    // objects are being destroyed at exit.
    static auto* images = new LoadedImages;
    return *images;
  }
  PLOADED_IMAGE Add(std::unique_ptr<LoadedImageRecord> record) {
    // Taken before the record is moved away. Moving the unique_ptr leaves the object at its heap
    // address, so the key stays right.
    PLOADED_IMAGE key = &record->loaded;
    absl::MutexLock lock(&mutex_);
    records_[key] = std::move(record);
    return key;
  }
  // Compares the pointer's value only and never follows it, so null, foreign and already released
  // pointers simply give null. The record is handed out so that it is destroyed after the lock is
  // released.
  std::unique_ptr<LoadedImageRecord> Remove(PLOADED_IMAGE key) {
    absl::MutexLock lock(&mutex_);
    auto found = records_.find(key);
    if (found == records_.end()) return nullptr;
    std::unique_ptr<LoadedImageRecord> record = std::move(found->second);
    records_.erase(found);
    return record;
  }

 private:
  absl::Mutex mutex_;
  std::map<PLOADED_IMAGE, std::unique_ptr<LoadedImageRecord>> records_
      ABSL_GUARDED_BY(mutex_);
};

bool HasSeparator(const std::string& name) {
  return name.find_first_of("\\/") != std::string::npos;
}

// The mapped file for the name and search folder, or null with the error.
std::unique_ptr<MappedImageFile> OpenImage(const std::string& name,
                                           const std::string& folder) {
  // Name "a.exe" with folder "C:\g" gives "C:\g\a.exe" and then "a.exe". A name with a separator,
  // or an empty folder, leaves the name alone.
  std::vector<std::string> candidates;
  if (!folder.empty() && !HasSeparator(name)) {
    const char last = folder.back();
    candidates.push_back(folder + (last == '\\' || last == '/' ? "" : "\\") +
                         name);
  }
  candidates.push_back(name);
  DWORD error = ERROR_FILE_NOT_FOUND;
  for (const std::string& candidate : candidates) {
    // A candidate that is not valid UTF-8 is skipped, and its error is reported only if no later
    // candidate replaces it.
    std::optional<std::u16string> wide = Utf8ToWide(candidate);
    if (!wide) {
      error = ERROR_INVALID_NAME;
      continue;
    }
    std::unique_ptr<MappedImageFile> file = MappedImageFile::Open(wide->c_str());
    if (file != nullptr) return file;
    error = GetLastError();
    // A file that exists and is no image ends the search.
    if (error == ERROR_BAD_EXE_FORMAT) break;
  }
  // Set again because a failed conversion is recorded only in the local variable. The caller sees
  // the error of the last candidate tried.
  SetLastError(error);
  return nullptr;
}

// The name must be at most eight bytes long, the size of the target field. The relocation and
// line-number fields keep the zeros the vector's resize gave them.
void FillSection(const PeSection& from, IMAGE_SECTION_HEADER* to) {
  std::memcpy(to->Name, from.name.data(), from.name.size());
  to->Misc.VirtualSize = from.virtual_size;
  to->VirtualAddress = from.virtual_address;
  to->SizeOfRawData = from.size_of_raw_data;
  to->PointerToRawData = from.pointer_to_raw_data;
  to->Characteristics = from.characteristics;
}

}  // namespace
}  // namespace kest::win32

// The record is filled completely before it enters the table, so an early return only has to drop
// it, which also closes whatever was opened.
PLOADED_IMAGE ImageLoad(LPCSTR dll_name, LPCSTR dll_path) {
  using namespace kest::win32;
  if (InjectedFailure("ImageLoad")) return nullptr;
  if (dll_name == nullptr || dll_name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto record = std::make_unique<LoadedImageRecord>();
  record->file = OpenImage(dll_name, dll_path == nullptr ? "" : dll_path);
  if (record->file == nullptr) return nullptr;
  const PeImage& image = record->file->image();
  record->module_name = dll_name;
  record->headers.Signature = 0x00004550;
  // The file header follows the four signature bytes, hence the 4 added to the offset.
  std::memcpy(&record->headers.FileHeader,
              record->file->bytes().data() + image.nt_headers_offset() + 4,
              sizeof(IMAGE_FILE_HEADER));
  record->sections.resize(image.sections().size());
  for (size_t i = 0; i < image.sections().size(); ++i) {
    FillSection(image.sections()[i], &record->sections[i]);
  }
  LOADED_IMAGE& loaded = record->loaded;
  loaded.ModuleName = record->module_name.data();
  loaded.hFile = record->file->file();
  loaded.MappedAddress = const_cast<BYTE*>(record->file->bytes().data());
  loaded.FileHeader = &record->headers;
  loaded.NumberOfSections = static_cast<ULONG>(record->sections.size());
  // For an empty vector data() need not be null, so that case is spelled out.
  loaded.Sections = record->sections.empty() ? nullptr : record->sections.data();
  loaded.LastRvaSection = loaded.Sections;
  loaded.Characteristics = image.characteristics();
  loaded.fReadOnly = TRUE;
  // A list of one entry, linked to itself in both directions.
  loaded.Links.Flink = loaded.Links.Blink = &loaded.Links;
  loaded.SizeOfImage = image.size_of_image();
  return LoadedImages::Get().Add(std::move(record));
}

BOOL ImageUnload(PLOADED_IMAGE loaded_image) {
  using namespace kest::win32;
  // The returned record is a temporary that dies within this condition, and the mapping, headers
  // and section table die with it.
  if (LoadedImages::Get().Remove(loaded_image) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
