// Debugger output: dropped, or handed to the capture a test installed.
#include "platform/win32/debugapi.h"

#include <memory>
#include <mutex>
#include <utility>

namespace {

using Capture = std::function<void(std::string_view)>;

// The capture is swapped as a whole under the mutex and called outside it, so
// a capture may itself call SetDebugOutputCapture without deadlock.
std::mutex& CaptureMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::shared_ptr<const Capture>& CaptureSlot() {
  static auto* slot = new std::shared_ptr<const Capture>;
  return *slot;
}

}  // namespace

void OutputDebugStringA(LPCSTR output_string) {
  if (output_string == nullptr) return;
  std::shared_ptr<const Capture> capture;
  {
    std::lock_guard<std::mutex> lock(CaptureMutex());
    capture = CaptureSlot();
  }
  if (capture != nullptr) (*capture)(std::string_view(output_string));
}

namespace kest::win32::testing {

void SetDebugOutputCapture(std::function<void(std::string_view)> capture) {
  std::shared_ptr<const Capture> next;
  if (capture) next = std::make_shared<const Capture>(std::move(capture));
  std::lock_guard<std::mutex> lock(CaptureMutex());
  CaptureSlot().swap(next);
}

}  // namespace kest::win32::testing
