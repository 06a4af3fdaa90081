// Session: construction and the record-index counter.
#include "metrics/session/session.h"

#include <utility>

namespace kest::games::metricsrecorder {

// Builds a session whose id, start times and invariants pointer stay fixed for its life, and
// numbers its records under a lock so that concurrent callers get distinct indexes.
Session::Session(absl::string_view session_id, absl::Time start_time,
                 int64_t steady_start,
                 std::unique_ptr<SessionInvariants> invariants)
    : session_id_(session_id),
      start_time_(start_time),
      steady_start_(steady_start),
      invariants_(std::move(invariants)) {}

int64_t Session::NextRecordIndex() {
  absl::MutexLock lock(&mu_);
  return next_record_index_++;
}

}  // namespace kest::games::metricsrecorder
