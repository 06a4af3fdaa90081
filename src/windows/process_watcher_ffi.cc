// ffi_StartProcessWatcher: a one-shot thread-pool wait on a process that
// reports its end (or the time-out) to the host's function.
#include <memory>

#include "base/log/log.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/process_token.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/threadpool_wait.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"
#include "windows/process_ffi.h"

namespace {

// One per watch; freed by OnProcessExit, so nothing else reads it once the
// wait is registered.
struct WatchContext {
  HANDLE wait_handle;
  HANDLE process;
  ProcessExitCallback callback;
};

void OnProcessExit(PVOID argument, BOOLEAN timer_or_wait_fired) {
  std::unique_ptr<WatchContext> context(static_cast<WatchContext*>(argument));
  const HANDLE wait_handle = context->wait_handle;
  const HANDLE process = context->process;
  const ProcessExitCallback callback = context->callback;
  context.reset();
  const bool timed_out = timer_or_wait_fired != FALSE;
  DWORD exit_code = 0;
  if (!timed_out && !GetExitCodeProcess(process, &exit_code)) {
    exit_code = 0;
    LOG(ERROR) << "Failed to get exit code for process handle: " << process
               << " error: " << GetLastError();
  }
  LOG(INFO) << "Process exit callback for handle: " << process
            << " exit_code: " << exit_code;
  callback(timed_out, exit_code);
  UnregisterWait(wait_handle);
  CloseHandle(process);
}

}  // namespace

DWORD ffi_StartProcessWatcher(DWORD process_id, DWORD timeout_ms,
                              ProcessExitCallback callback) {
  // The callback would be called on a pool thread: refused like a bad
  // registration rather than crashing there.
  if (callback == nullptr) {
    LOG(ERROR) << "Failed to register wait handle: " << ERROR_INVALID_PARAMETER;
    return ERROR_INVALID_PARAMETER;
  }
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process_id);
  if (process == nullptr) {
    const DWORD error = GetLastError();
    LOG(ERROR) << "Failed to open process handle: " << error;
    return error;
  }
  auto* context = new WatchContext{nullptr, process, callback};
  if (!RegisterWaitForSingleObject(&context->wait_handle, process, OnProcessExit,
                                   context, timeout_ms, WT_EXECUTEONLYONCE)) {
    const DWORD error = GetLastError();
    LOG(ERROR) << "Failed to register wait handle: " << error;
    delete context;
    CloseHandle(process);
    return error;
  }
  LOG(INFO) << "Started process watcher for pid: " << process_id
            << " handle: " << process;
  return 0;
}
