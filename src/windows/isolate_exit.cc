// Leaving and re-entering the Dart isolate around a blocking call.
#include "windows/isolate_exit.h"

#include <atomic>

#include "base/log/log.h"

namespace win32_ffi {
namespace {

// The constructor and destructor bracket a blocking call with leaving and re-entering the isolate.
// All three table entries are required up front, so an isolate is never left without a way back.
bool DartTableFilled() {
  return Dart_CurrentIsolate_DL != nullptr && Dart_ExitIsolate_DL != nullptr &&
         Dart_EnterIsolate_DL != nullptr;
}

void LogMissingTableOnce() {
  static std::atomic<bool> logged{false};
  // The exchange lets one thread log, even when several arrive together.
  if (!logged.exchange(true, std::memory_order_relaxed)) {
    LOG(WARNING) << "Dart API not initialized; blocking call made without "
                    "leaving the isolate";
  }
}

}  // namespace

ScopedIsolateExit::ScopedIsolateExit() {
  if (!DartTableFilled()) {
    LogMissingTableOnce();
    return;
  }
  isolate_ = Dart_CurrentIsolate_DL();
  Dart_ExitIsolate_DL();
  left_ = true;
}

ScopedIsolateExit::~ScopedIsolateExit() {
  // Must run on the thread that left.
  if (left_) Dart_EnterIsolate_DL(isolate_);
}

}  // namespace win32_ffi
