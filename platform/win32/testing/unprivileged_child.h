// Test fixture support: a forked child that runs as nobody until the object
// is destroyed, for checks of another user's process. Needs root.
#ifndef KEST_PLATFORM_WIN32_TESTING_UNPRIVILEGED_CHILD_H_
#define KEST_PLATFORM_WIN32_TESTING_UNPRIVILEGED_CHILD_H_

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace kest::win32::testing {

inline constexpr uid_t kNobody = 65534;

class UnprivilegedChild {
 public:
  // The child has uid and gid kNobody and `groups` as its supplementary
  // groups; it is running as such once the constructor returns.
  explicit UnprivilegedChild(const std::vector<gid_t>& groups = {}) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release_) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      char byte = 0;
      ::close(release_[1]);
      if (::setgroups(groups.size(), groups.data()) != 0 ||
          ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
          ::write(ready[1], &byte, 1) != 1) {
        ::_exit(1);
      }
      while (::read(release_[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char byte;
    if (pid_ > 0 && ::read(ready[0], &byte, 1) != 1) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    ::close(ready[0]);
  }
  UnprivilegedChild(const UnprivilegedChild&) = delete;
  UnprivilegedChild& operator=(const UnprivilegedChild&) = delete;
  ~UnprivilegedChild() {
    ::close(release_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // -1 when the child could not be started or could not drop its rights.
  pid_t pid() const { return pid_; }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
};

}  // namespace kest::win32::testing

#endif  // KEST_PLATFORM_WIN32_TESTING_UNPRIVILEGED_CHILD_H_
