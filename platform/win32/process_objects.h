// The kernel objects behind process and token handles: the process (its id,
// the user it ran as when it was opened, and a pidfd for its liveness) and a
// token (user, primary group, supplementary groups).
#ifndef KEST_PLATFORM_WIN32_PROCESS_OBJECTS_H_
#define KEST_PLATFORM_WIN32_PROCESS_OBJECTS_H_

#include <sys/types.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/win32/handle_table.h"
#include "platform/win32/waitable_object.h"

namespace kest::win32 {

// Signalled once the process has ended (a zombie has ended too).
class ProcessObject : public WaitableObject {
 public:
  // Takes ownership of `pidfd` (-1: liveness from /proc instead).
  ProcessObject(pid_t pid, uid_t uid, int pidfd = -1)
      : WaitableObject(ObjectKind::kProcess), pid_(pid), uid_(uid),
        pidfd_(pidfd) {}
  ~ProcessObject() override {
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }
  int pidfd() const { return pidfd_; }

  bool WaitFor(absl::Duration timeout) override;  // process_liveness.cc

 private:
  const pid_t pid_;
  const uid_t uid_;
  const int pidfd_;
};

class TokenObject : public KernelObject {
 public:
  // The user's primary and supplementary groups from the account database.
  explicit TokenObject(uid_t uid);  // token_information.cc
  TokenObject(uid_t uid, gid_t gid, std::vector<gid_t> groups)
      : KernelObject(ObjectKind::kToken), uid_(uid), gid_(gid),
        groups_(std::move(groups)) {}
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::vector<gid_t>& groups() const { return groups_; }

 private:
  const uid_t uid_;
  const gid_t gid_;
  const std::vector<gid_t> groups_;
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PROCESS_OBJECTS_H_
