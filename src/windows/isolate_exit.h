// Blocking Win32 calls made outside the calling Dart isolate, so that the Dart
// runtime can run other work and reach safepoints while the thread waits.
#ifndef KEST_SRC_WINDOWS_ISOLATE_EXIT_H_
#define KEST_SRC_WINDOWS_ISOLATE_EXIT_H_

#include <utility>

#include "platform/dart/dart_api_dl.h"
#include "windows/last_error_slot.h"

namespace win32_ffi {

// Leaves the current isolate on construction and re-enters it on
// destruction. When the host never filled the Dart table, nothing is left or
// entered, and that is logged once per process.
class ScopedIsolateExit {
 public:
  ScopedIsolateExit();
  ~ScopedIsolateExit();
  ScopedIsolateExit(const ScopedIsolateExit&) = delete;
  ScopedIsolateExit& operator=(const ScopedIsolateExit&) = delete;

 private:
  Dart_Isolate isolate_ = nullptr;
  bool left_ = false;
};

// Runs `call` outside the isolate, stores the thread's Win32 last error into
// the slot before anything else runs, re-enters and returns the call's
// result.
template <typename Call>
auto CallOutsideIsolate(Call&& call) {
  ScopedIsolateExit outside;
  auto result = std::forward<Call>(call)();
  StoreThreadLastError();
  return result;
}

}  // namespace win32_ffi

#endif  // KEST_SRC_WINDOWS_ISOLATE_EXIT_H_
