// Flag of the memory-map reader: where its /proc file system is mounted.
#include "base/init/proc_maps_flags.h"

#include <string>

#include "absl/base/const_init.h"
#include "absl/base/thread_annotations.h"
#include "absl/flags/flag.h"
#include "absl/synchronization/mutex.h"

namespace murvo {
namespace {

ABSL_CONST_INIT absl::Mutex prefix_mutex(absl::kConstInit);
// Heap-held so that it needs no constructor before the flag's callback runs.
std::string* procfs_prefix ABSL_GUARDED_BY(prefix_mutex) = nullptr;

void SetProcfsPrefix(const std::string& prefix) {
  absl::MutexLock lock(&prefix_mutex);
  if (prefix.empty()) {
    delete procfs_prefix;
    procfs_prefix = nullptr;
  } else if (procfs_prefix == nullptr) {
    procfs_prefix = new std::string(prefix);
  } else {
    *procfs_prefix = prefix;
  }
}

}  // namespace

std::string ProcfsPrefix() {
  absl::MutexLock lock(&prefix_mutex);
  return procfs_prefix == nullptr ? std::string() : *procfs_prefix;
}

}  // namespace murvo

ABSL_FLAG(std::string, procfs_prefix, "",
          "Prefix of the /proc file system's paths; empty reads /proc itself.")
    .OnUpdate([] { murvo::SetProcfsPrefix(absl::GetFlag(FLAGS_procfs_prefix)); });
