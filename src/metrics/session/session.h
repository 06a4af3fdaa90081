// Session: one recorder session with its id, its start on both clocks, its
// invariants and the counter that numbers its records across batches.
#ifndef KEST_METRICS_SESSION_SESSION_H_
#define KEST_METRICS_SESSION_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"

namespace kest::games::metricsrecorder {

using ::logs_proto_kest_desktop_services::SessionInvariants;

// Held by shared_ptr: a batch being built keeps the session it started
// with. The invariants' contents are guarded by the recorder (its details
// lock), not by the session.
class Session {
 public:
  // `steady_start`: steady time point in nanoseconds. `invariants` may be
  // null.
  Session(absl::string_view session_id, absl::Time start_time,
          int64_t steady_start, std::unique_ptr<SessionInvariants> invariants);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& session_id() const { return session_id_; }
  absl::Time start_time() const { return start_time_; }
  int64_t steady_start() const { return steady_start_; }
  SessionInvariants* invariants() const { return invariants_.get(); }
  bool has_invariants() const { return invariants_ != nullptr; }

  // 0, 1, 2, ... over the session's whole life. Any thread.
  int64_t NextRecordIndex() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  const std::string session_id_;
  const absl::Time start_time_;
  const int64_t steady_start_;
  const std::unique_ptr<SessionInvariants> invariants_;
  absl::Mutex mu_;
  int64_t next_record_index_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_SESSION_SESSION_H_
