// The kernel objects behind process and token handles: the process id and
// the user it ran as when it was opened.
#ifndef KEST_PLATFORM_WIN32_PROCESS_OBJECTS_H_
#define KEST_PLATFORM_WIN32_PROCESS_OBJECTS_H_

#include <sys/types.h>

#include "platform/win32/handle_table.h"

namespace kest::win32 {

class ProcessObject : public KernelObject {
 public:
  ProcessObject(pid_t pid, uid_t uid)
      : KernelObject(ObjectKind::kProcess), pid_(pid), uid_(uid) {}
  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }

 private:
  const pid_t pid_;
  const uid_t uid_;
};

class TokenObject : public KernelObject {
 public:
  explicit TokenObject(uid_t uid) : KernelObject(ObjectKind::kToken), uid_(uid) {}
  uid_t uid() const { return uid_; }

 private:
  const uid_t uid_;
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PROCESS_OBJECTS_H_
