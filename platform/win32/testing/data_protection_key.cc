// The test-only key-folder override of the data-protection calls: one text
// under a mutex, read on every call.
#include "platform/win32/testing/data_protection_key.h"

#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace kest::win32 {
namespace {

class KeyFolderOverride {
 public:
  void Set(const std::string& folder) {
    absl::MutexLock lock(&mu_);
    folder_ = folder;
  }
  std::string Get() {
    absl::MutexLock lock(&mu_);
    return folder_;
  }

 private:
  absl::Mutex mu_;
  std::string folder_ ABSL_GUARDED_BY(mu_);
};

KeyFolderOverride& Override() {
  static auto* key_folder = new KeyFolderOverride;
  return *key_folder;
}

}  // namespace

namespace testing {

void SetDataProtectionKeyFolderForTesting(const std::string& folder) {
  Override().Set(folder);
}

}  // namespace testing

namespace internal {

std::string DataProtectionKeyFolderOverride() { return Override().Get(); }

}  // namespace internal
}  // namespace kest::win32
