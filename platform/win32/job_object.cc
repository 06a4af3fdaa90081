// Job objects: a job records its kill-on-close limit; with the limit set, its
// first member starts the job's guard process (job_guard.h), which is what
// kills the members when the job's handle closes or this process ends.
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/job_guard.h"
#include "platform/win32/jobapi.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

class JobObject : public KernelObject {
 public:
  JobObject() : KernelObject(ObjectKind::kJob) {}

  void SetKillOnClose(bool kill) {
    absl::MutexLock lock(&mutex_);
    kill_on_close_ = kill;
  }

  // The Win32 error of adding `pid`, or ERROR_SUCCESS.
  DWORD Add(pid_t pid) {
    absl::MutexLock lock(&mutex_);
    if (!kill_on_close_) return ERROR_SUCCESS;
    if (guard_ == nullptr) {
      guard_ = JobGuard::Start();
      if (guard_ == nullptr) return Win32ErrorFromErrno(errno);
    }
    return guard_->Add(pid) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }

  // The last handle is gone: the guard kills the members now.
  void OnHandleClosed() override {
    absl::MutexLock lock(&mutex_);
    guard_.reset();
  }

 private:
  absl::Mutex mutex_;
  bool kill_on_close_ ABSL_GUARDED_BY(mutex_) = false;
  std::unique_ptr<JobGuard> guard_ ABSL_GUARDED_BY(mutex_);
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace
}  // namespace kest::win32

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES /*attributes*/, LPCWSTR name) {
  using namespace kest::win32;
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return Insert(std::make_shared<JobObject>());
}

BOOL SetInformationJobObject(HANDLE job, int information_class,
                             LPVOID information, DWORD length) {
  using namespace kest::win32;
  std::shared_ptr<JobObject> object = Lookup<JobObject>(job);
  if (object == nullptr) return FALSE;
  if (information_class != JobObjectExtendedLimitInformation ||
      information == nullptr ||
      length != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const DWORD flags = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(information)
                          ->BasicLimitInformation.LimitFlags;
  if ((flags & ~JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0) {
    return Fail(ERROR_NOT_SUPPORTED);
  }
  object->SetKillOnClose(flags != 0);
  return TRUE;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  using namespace kest::win32;
  std::shared_ptr<JobObject> object = Lookup<JobObject>(job);
  if (object == nullptr) return FALSE;
  std::shared_ptr<ProcessObject> member = Lookup<ProcessObject>(process);
  if (member == nullptr) return FALSE;
  const DWORD error = object->Add(member->pid());
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}
