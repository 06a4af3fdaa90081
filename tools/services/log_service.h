// The event-logging service stand-in: decodes each uploaded log request,
// counts and prints its events (a recorder's record batches decoded), and
// answers with a configured wait before the next upload.
#ifndef KEST_TOOLS_SERVICES_LOG_SERVICE_H_
#define KEST_TOOLS_SERVICES_LOG_SERVICE_H_

#include <httplib.h>

#include <cstdint>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "tools/services/print_line.h"

namespace kest::services {

inline constexpr char kLogPath[] = "/log";

class LogService {
 public:
  // Every answer asks the client to wait `wait_millis` before its next
  // upload; the field is always written, since an empty answer would mean
  // the client's default wait instead.
  // `stall_millis`: how long each answer is held back after the request was
  // printed.
  LogService(int64_t wait_millis, PrintLine print, int64_t stall_millis = 0);

  // Registers the POST handler of kLogPath.
  void Register(httplib::Server& server);

  void Handle(const httplib::Request& request, httplib::Response& response)
      ABSL_LOCKS_EXCLUDED(mu_);

  // Requests decoded and events they held, since construction.
  int64_t request_count() const ABSL_LOCKS_EXCLUDED(mu_);
  int64_t event_count() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  const int64_t wait_millis_;
  const int64_t stall_millis_;
  const PrintLine print_;
  mutable absl::Mutex mu_;
  int64_t requests_ ABSL_GUARDED_BY(mu_) = 0;
  int64_t events_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_LOG_SERVICE_H_
