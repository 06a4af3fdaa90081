// The library's entry point. Loading runs the static initialisers, which
// register flags, error spaces, payload printers and hooks and set abseil's
// mutex mode below; DllMain itself does nothing.
#include "absl/synchronization/mutex.h"
#include "base/export.h"
#include "platform/win32/types.h"

namespace {

// Abseil's lock-order graph is a debugging aid that a release build of
// abseil leaves off. Debian's abseil is built with it on, and then every
// nested lock records a stack trace: the library turns it off when it loads.
const bool kLockOrderGraphOff = [] {
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  return true;
}();

}  // namespace

KEST_EXPORT BOOL DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
