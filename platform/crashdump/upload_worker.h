// The handler's upload thread: it works through the database's pending
// reports whenever asked, so that answering a crashing client never waits
// for an upload (or for marking reports skipped).
#ifndef KEST_PLATFORM_CRASHDUMP_UPLOAD_WORKER_H_
#define KEST_PLATFORM_CRASHDUMP_UPLOAD_WORKER_H_

#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/crashdump/crash_report_database.h"

namespace crashpad {

class UploadWorker {
 public:
  // `database` outlives the worker; `attachments` go with every upload.
  UploadWorker(CrashReportDatabase* database, std::string url,
               std::vector<std::string> attachments);
  // Finishes the pass in progress and one that was asked for, then ends.
  ~UploadWorker();
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  // Asks for a pass over the pending reports; requests made while one is
  // waiting are one request.
  void Request();

 private:
  void Run();

  CrashReportDatabase* const database_;
  const std::string url_;
  const std::vector<std::string> attachments_;
  absl::Mutex mutex_;
  bool requested_ ABSL_GUARDED_BY(mutex_) = false;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_UPLOAD_WORKER_H_
