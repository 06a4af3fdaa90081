// The kernel objects behind the handles of a launched child: the process
// (with a pidfd, so a signal never reaches a recycled id) and its main
// thread (which holds the child before exec until it is resumed).
#ifndef KEST_PLATFORM_WIN32_LAUNCHED_PROCESS_H_
#define KEST_PLATFORM_WIN32_LAUNCHED_PROCESS_H_

#include <unistd.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/process_objects.h"

namespace kest::win32 {

class LaunchedProcess : public ProcessObject {
 public:
  LaunchedProcess(pid_t pid, uid_t uid, int pidfd)
      : ProcessObject(pid, uid), pidfd_(pidfd) {}
  ~LaunchedProcess() override { ::close(pidfd_); }
  int pidfd() const { return pidfd_; }

 private:
  const int pidfd_;
};

class LaunchedThread : public KernelObject {
 public:
  // `release_fd` is the write end the held child reads; -1 when running.
  LaunchedThread(pid_t pid, int release_fd)
      : KernelObject(ObjectKind::kThread), pid_(pid), release_fd_(release_fd) {}
  ~LaunchedThread() override;
  pid_t pid() const { return pid_; }

  // Releases a held child (true), false when it was already running.
  bool Release();

 private:
  const pid_t pid_;
  absl::Mutex mutex_;
  int release_fd_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_LAUNCHED_PROCESS_H_
