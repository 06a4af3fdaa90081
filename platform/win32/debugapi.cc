// Debugger output: dropped, or handed to the capture a test installed.
#include "platform/win32/debugapi.h"

#include <memory>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace {

using Capture = std::function<void(std::string_view)>;

// The capture is swapped as a whole under the mutex and called outside it, so
// a capture may itself call SetDebugOutputCapture without deadlock.
ABSL_CONST_INIT absl::Mutex g_capture_mu(absl::kConstInit);

std::shared_ptr<const Capture>& CaptureSlot()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_capture_mu) {
  static auto* slot = new std::shared_ptr<const Capture>;
  return *slot;
}

}  // namespace

void OutputDebugStringA(LPCSTR output_string) {
  if (output_string == nullptr) return;
  std::shared_ptr<const Capture> capture;
  {
    absl::MutexLock lock(&g_capture_mu);
    capture = CaptureSlot();
  }
  if (capture != nullptr) (*capture)(std::string_view(output_string));
}

namespace kest::win32::testing {

void SetDebugOutputCapture(std::function<void(std::string_view)> capture) {
  std::shared_ptr<const Capture> next;
  if (capture) next = std::make_shared<const Capture>(std::move(capture));
  absl::MutexLock lock(&g_capture_mu);
  CaptureSlot().swap(next);
}

}  // namespace kest::win32::testing
