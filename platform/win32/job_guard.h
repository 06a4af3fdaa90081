// The outside guard of a kill-on-close job: a process of its own (not a
// child of the job's holder, so it outlives a holder killed with SIGKILL)
// connected to the holder by a socket only the holder keeps. When the
// socket's last copy closes — the job's handle closed or the holder gone —
// the guard stops and then kills the members, their descendants and their
// process groups, and ends.
#ifndef KEST_PLATFORM_WIN32_JOB_GUARD_H_
#define KEST_PLATFORM_WIN32_JOB_GUARD_H_

#include <sys/types.h>

#include <memory>

namespace kest::win32 {

class JobGuard {
 public:
  // Null with errno set when the guard could not be started.
  static std::unique_ptr<JobGuard> Start();
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard();  // Closes this holder's end: the guard kills the members.

  // Tells the guard about a member and waits for its acknowledgement, so the
  // member is covered once this returns true. Not thread-safe: the job
  // serialises calls.
  bool Add(pid_t pid);

 private:
  explicit JobGuard(int socket) : socket_(socket) {}
  const int socket_;
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_JOB_GUARD_H_
