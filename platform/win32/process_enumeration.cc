// K32EnumProcesses: the numeric entries of /proc, which lists processes
// (thread groups) and not their other threads.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/process_identity.h"
#include "platform/win32/psapi.h"
#include "platform/win32/winerror.h"

namespace {

// Appends the ids in /proc, ascending, or gives false with the last error set.
bool ListProcessIds(std::vector<DWORD>* ids) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    kest::win32::SetLastErrorFromErrno(errno);
    return false;
  }
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || *end != '\0') {
      continue;
    }
    ids->push_back(static_cast<DWORD>(id));
  }
  ::closedir(proc);
  std::sort(ids->begin(), ids->end());
  return true;
}

}  // namespace

std::vector<DWORD> kest::win32::RunningProcessIds() {
  std::vector<DWORD> ids;
  ListProcessIds(&ids);
  return ids;
}

BOOL K32EnumProcesses(DWORD* process_ids, DWORD bytes, DWORD* bytes_returned) {
  if (kest::win32::InjectedFailure("K32EnumProcesses")) return FALSE;
  if (process_ids == nullptr || bytes_returned == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::vector<DWORD> ids = {0};  // the idle process
  if (!ListProcessIds(&ids)) return FALSE;
  const size_t fitting = std::min<size_t>(ids.size(), bytes / sizeof(DWORD));
  std::copy_n(ids.begin(), fitting, process_ids);
  *bytes_returned = static_cast<DWORD>(fitting * sizeof(DWORD));
  return TRUE;
}
