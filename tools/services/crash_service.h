// The crash-report service stand-in: takes multipart uploads on "/cr/report",
// checks the minidump's header and stream directory, prints the report's
// annotations and streams and answers with a new report id (400 and the
// reason for an upload it refuses).
#ifndef KEST_TOOLS_SERVICES_CRASH_SERVICE_H_
#define KEST_TOOLS_SERVICES_CRASH_SERVICE_H_

#include <httplib.h>

#include <cstdint>
#include <random>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "tools/services/crash_report.h"
#include "tools/services/print_line.h"

namespace kest::services {

inline constexpr char kCrashReportPath[] = "/cr/report";

class CrashService {
 public:
  explicit CrashService(PrintLine print, UploadLimits limits = {});

  // Registers the POST handler of kCrashReportPath.
  void Register(httplib::Server& server);

  // Reports accepted since construction.
  int64_t report_count() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  void Handle(const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader& reader) ABSL_LOCKS_EXCLUDED(mu_);
  void Refuse(httplib::Response& response, const std::string& why);
  std::string NewReportId(int64_t* number) ABSL_LOCKS_EXCLUDED(mu_);

  const PrintLine print_;
  const UploadLimits limits_;
  mutable absl::Mutex mu_;
  int64_t reports_ ABSL_GUARDED_BY(mu_) = 0;
  std::mt19937_64 ids_ ABSL_GUARDED_BY(mu_);
};

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_CRASH_SERVICE_H_
