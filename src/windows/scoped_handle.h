// A Win32 handle closed when it goes out of scope, so every early return of
// an export releases what it opened.
#ifndef KEST_SRC_WINDOWS_SCOPED_HANDLE_H_
#define KEST_SRC_WINDOWS_SCOPED_HANDLE_H_

#include "platform/win32/handleapi.h"
#include "platform/win32/types.h"

namespace win32_ffi {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(nullptr); }

  // Closes the handle held and holds `handle` instead.
  void reset(HANDLE handle) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    handle_ = handle;
  }

  HANDLE get() const { return handle_; }
  HANDLE* receive() { return &handle_; }  // for an out-parameter; empty first
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace win32_ffi

#endif  // KEST_SRC_WINDOWS_SCOPED_HANDLE_H_
