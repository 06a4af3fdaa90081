// The upload thread's loop.
#include "platform/crashdump/upload_worker.h"

#include <ctime>
#include <utility>

#include "platform/crashdump/report_uploader.h"

namespace crashpad {

// Runs upload passes on a thread that starts in the constructor, after the mutex and flags it
// uses, because thread_ is declared last. Request and the destructor only set flags under the
// mutex; Run waits on them.
UploadWorker::UploadWorker(CrashReportDatabase* database, std::string url,
                           std::vector<std::string> attachments)
    : database_(database),
      url_(std::move(url)),
      attachments_(std::move(attachments)),
      thread_([this] { Run(); }) {}

UploadWorker::~UploadWorker() {
  {
    absl::MutexLock lock(&mutex_);
    stopping_ = true;
  }
  // Joins with the mutex released, since Run needs it to see stopping_.
  thread_.join();
}

void UploadWorker::Request() {
  absl::MutexLock lock(&mutex_);
  requested_ = true;
}

void UploadWorker::Run() {
  for (;;) {
    {
      absl::MutexLock lock(&mutex_);
      mutex_.Await(absl::Condition(
          +[](UploadWorker* worker) ABSL_EXCLUSIVE_LOCKS_REQUIRED(worker->mutex_) {
            return worker->requested_ || worker->stopping_;
          },
          this));
      if (!requested_) return;  // stopping, nothing left to do
      // Cleared before the pass, which runs unlocked, so a request made during it brings another
      // pass.
      requested_ = false;
    }
    ProcessPendingReports(database_, url_, attachments_, time(nullptr));
  }
}

}  // namespace crashpad
