// LoadLibraryExW as a data file, FreeLibrary and the resource calls: each
// module is a mapped PE file plus the resources found in it so far.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/handle_map.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/mapped_image_file.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Serves resources straight from mapped PE files. LoadLibraryExW puts a module in a process-wide
// handle table, FindResourceA has it record a location whose address becomes the HRSRC, and
// SizeofResource and LoadResource resolve that HRSRC against the same module. Each call holds a
// shared_ptr to the module, so a FreeLibrary on another thread cannot unmap the file under it. The
// pointers LoadResource returns carry no such reference and must not be used once the module is
// gone.
class DataFileModule {
 public:
  explicit DataFileModule(std::unique_ptr<MappedImageFile> file)
      : file_(std::move(file)) {}

  HRSRC Find(const PeResourceKey& type, const PeResourceKey& name) {
    std::optional<PeResourceLocation> location = FindPeResource(
        file_->image(), PeMemorySource(file_->bytes()), type, name);
    if (!location) return nullptr;
    // The search above reads only the file, whose pointer never changes; the lock is needed just
    // for found_.
    absl::MutexLock lock(&mutex_);
    // Each location has its own heap block, so its address, the HRSRC, stays valid as the vector
    // grows. Finding the same resource twice adds a second entry with another handle, and entries
    // stay until the module is destroyed.
    found_.push_back(std::make_unique<PeResourceLocation>(*location));
    return reinterpret_cast<HRSRC>(found_.back().get());
  }

  // The resource's location if `resource` came from this module.
  std::optional<PeResourceLocation> Resolve(HRSRC resource) const {
    absl::MutexLock lock(&mutex_);
    for (const auto& location : found_) {
      // Compares addresses without dereferencing the handle, so one from another module gives
      // nullopt, not a bad read. The location is returned by copy and can be used after the lock
      // is released.
      if (reinterpret_cast<HRSRC>(location.get()) == resource) return *location;
    }
    return std::nullopt;
  }

  // Does not check the offset; LoadResource passes one from a location that Resolve confirmed.
  const uint8_t* bytes_at(uint64_t offset) const {
    return file_->bytes().data() + offset;
  }

 private:
  const std::unique_ptr<MappedImageFile> file_;
  mutable absl::Mutex mutex_;
  std::vector<std::unique_ptr<PeResourceLocation>> found_
      ABSL_GUARDED_BY(mutex_);
};

// Module handles of data files: odd values, as the platform marks a module
// loaded as a data file with its lowest bit.
HandleMap<DataFileModule>& Modules() {
  // Never deleted, so the table still works while static objects are destroyed at exit.
  static auto* modules = new HandleMap<DataFileModule>(0x7d000001);
  return *modules;
}

// The module, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<DataFileModule> FindModule(HMODULE module) {
  std::shared_ptr<DataFileModule> found =
      Modules().Lookup(reinterpret_cast<uintptr_t>(module));
  if (found == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return found;
}

}  // namespace
}  // namespace kest::win32

HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags) {
  using namespace kest::win32;
  if (InjectedFailure("LoadLibraryExW")) return nullptr;
  // Accepts exactly this one flag; combining it with others fails too.
  if (file != nullptr || flags != LOAD_LIBRARY_AS_DATAFILE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<MappedImageFile> mapped = MappedImageFile::Open(file_name);
  if (mapped == nullptr) return nullptr;
  return reinterpret_cast<HMODULE>(
      Modules().Insert(std::make_shared<DataFileModule>(std::move(mapped))));
}

// Drops the table's reference. The mapping goes once calls already using the module have finished.
BOOL FreeLibrary(HMODULE module) {
  using namespace kest::win32;
  if (Modules().Remove(reinterpret_cast<uintptr_t>(module)) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  using namespace kest::win32;
  if (InjectedFailure("FindResourceA")) return nullptr;
  std::optional<PeResourceKey> name_key = PeResourceKey::FromAnsi(name);
  std::optional<PeResourceKey> type_key = PeResourceKey::FromAnsi(type);
  // The keys are checked before the module, so a bad key gives ERROR_INVALID_PARAMETER even when
  // the module is null.
  if (!name_key || !type_key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (module == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  std::shared_ptr<DataFileModule> found = FindModule(module);
  if (found == nullptr) return nullptr;
  // Find takes the type first, the reverse of this function's parameters.
  return found->Find(*type_key, *name_key);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  using namespace kest::win32;
  std::shared_ptr<DataFileModule> found = FindModule(module);
  if (found == nullptr) return 0;
  std::optional<PeResourceLocation> location = found->Resolve(resource);
  if (!location) {
    SetLastError(ERROR_INVALID_HANDLE);
    // A resource of size 0 would return the same value, so 0 alone does not prove failure.
    return 0;
  }
  return location->size;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  using namespace kest::win32;
  if (InjectedFailure("LoadResource")) return nullptr;
  std::shared_ptr<DataFileModule> found = FindModule(module);
  if (found == nullptr) return nullptr;
  std::optional<PeResourceLocation> location = found->Resolve(resource);
  if (!location) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The HGLOBAL is the address of the bytes in the mapping, not a handle to a copy, which is why
  // LockResource can return it unchanged.
  return const_cast<uint8_t*>(found->bytes_at(location->file_offset));
}

LPVOID LockResource(HGLOBAL resource_data) { return resource_data; }
