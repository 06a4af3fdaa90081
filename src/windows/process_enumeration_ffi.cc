// ffi_EnumerateProcesses: every process's image name (device form) handed
// to the host's callback, then the end marker.
#include <cstdlib>
#include <cstring>

#include "base/log/log.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/process_token.h"
#include "platform/win32/psapi.h"
#include "platform/win32/winerror.h"
#include "windows/last_error_slot.h"
#include "windows/processes_ffi.h"
#include "windows/scoped_handle.h"

namespace {

constexpr DWORD kMaxProcesses = 1024;
constexpr DWORD kImageNameCapacity = 260;

// Hands the image name of process `id` to `callback`; false when the
// process cannot be opened or named.
bool ReportProcess(DWORD id, ProcessEnumerationCallback callback) {
  win32_ffi::ScopedHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id));
  if (!process) return false;
  char name[kImageNameCapacity];
  const DWORD length =
      K32GetProcessImageFileNameA(process.get(), name, kImageNameCapacity);
  if (length == 0) {
    LOG(ERROR) << "Error getting process name: " << GetLastError();
    return false;
  }
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  callback(copy, static_cast<int64_t>(id));
  return true;
}

}  // namespace

int32_t ffi_EnumerateProcesses(ProcessEnumerationCallback callback) {
  using namespace win32_ffi;
  if (callback == nullptr) {
    StoreLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DWORD ids[kMaxProcesses];
  DWORD bytes = 0;
  if (!K32EnumProcesses(ids, sizeof(ids), &bytes)) {
    StoreThreadLastError();
    callback(nullptr, -1);
    return -1;
  }
  const DWORD count = bytes / sizeof(DWORD);
  LOG(INFO) << "EnumProcesses found " << count << " processes";
  int32_t failures = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (ids[i] == 0) continue;  // the idle process
    if (!ReportProcess(ids[i], callback)) ++failures;
  }
  callback(nullptr, -1);
  return failures;
}
