// The table behind KestMapProcessImageForTesting.
#include "platform/win32/process_image_map.h"

#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/testing/process_image_map.h"

namespace kest::win32 {
namespace {

// Holds one process-wide table from process id to a substitute image path, which tests fill and
// image lookups consult. The setter and the lookup share its mutex.
struct ImageMap {
  absl::Mutex mutex;
  absl::flat_hash_map<DWORD, std::string> images ABSL_GUARDED_BY(mutex);
};

// Allocated once and never freed, so the table stays usable while other static objects are being
// destroyed.
ImageMap& Map() {
  static auto* map = new ImageMap;
  return *map;
}

}  // namespace

std::optional<std::string> MappedProcessImage(DWORD process_id) {
  ImageMap& map = Map();
  absl::MutexLock lock(&map.mutex);
  auto found = map.images.find(process_id);
  if (found == map.images.end()) return std::nullopt;
  // The string is copied while the lock is still held, so a later change to the table cannot
  // affect the caller.
  return found->second;
}

}  // namespace kest::win32

extern "C" void KestMapProcessImageForTesting(DWORD process_id,
                                              const char* posix_path) {
  kest::win32::ImageMap& map = kest::win32::Map();
  absl::MutexLock lock(&map.mutex);
  // A null path removes the mapping, and removing an id that has none does nothing.
  if (posix_path == nullptr) {
    map.images.erase(process_id);
  } else {
    map.images[process_id] = posix_path;
  }
}
