// Kernel objects that WaitForSingleObject can wait on: each kind says when
// it is signalled and what a satisfied wait does to it.
#ifndef KEST_PLATFORM_WIN32_WAITABLE_OBJECT_H_
#define KEST_PLATFORM_WIN32_WAITABLE_OBJECT_H_

#include "absl/time/time.h"
#include "platform/win32/handle_table.h"

namespace kest::win32 {

class WaitableObject : public KernelObject {
 public:
  using KernelObject::KernelObject;

  // Blocks until the object is signalled (true, after applying the wait's
  // effect, e.g. taking a semaphore token) or `timeout` has passed (false).
  // absl::InfiniteDuration() waits for ever; zero only tests.
  virtual bool WaitFor(absl::Duration timeout) = 0;
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_WAITABLE_OBJECT_H_
