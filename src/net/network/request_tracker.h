// The state a manager shares with its requests: the table of requests in
// flight and the count of live request objects. Requests hold it strongly,
// so finishing one never needs (or keeps alive) the manager itself.
#ifndef KEST_NET_NETWORK_REQUEST_TRACKER_H_
#define KEST_NET_NETWORK_REQUEST_TRACKER_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "base/random/minimal_standard_generator.h"
#include "net/base/shareable.h"

namespace orvo::net {

class ActiveRequest;

class RequestTracker {
 public:
  RequestTracker() = default;
  RequestTracker(const RequestTracker&) = delete;
  RequestTracker& operator=(const RequestTracker&) = delete;

  // Draws the request's failure number and files it unless it is refused.
  enum class Admission { kAdmitted, kSimulatedFailure, kShuttingDown };
  Admission Admit(int32_t id, double simulate_failures,
                  const orvo::base::ReferentPtr<ActiveRequest>& request)
      ABSL_LOCKS_EXCLUDED(mu_);

  // Removes and returns the request filed under `id`, or null.
  orvo::base::ReferentPtr<ActiveRequest> Take(int32_t id)
      ABSL_LOCKS_EXCLUDED(mu_);

  // Marks the manager as shutting down and returns the ids in the table.
  std::vector<int32_t> StartShutdown() ABSL_LOCKS_EXCLUDED(mu_);

  // Empties the table and returns how many entries it held.
  size_t Clear() ABSL_LOCKS_EXCLUDED(mu_);

  // Live request objects; each ActiveRequest counts itself.
  void AddInFlight() { in_flight_count_.fetch_add(1); }
  void RemoveInFlight() ABSL_LOCKS_EXCLUDED(in_flight_mu_);
  int32_t in_flight_count() const { return in_flight_count_.load(); }
  // Returns once no request object is alive.
  void WaitUntilNoneInFlight() ABSL_LOCKS_EXCLUDED(in_flight_mu_);

  // The minimal-standard generator's canonical double in [0, 1) from two
  // steps of the state.
  double NextUniform() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

 private:
  absl::Mutex mu_;
  absl::flat_hash_map<int32_t, orvo::base::ReferentPtr<ActiveRequest>> table_
      ABSL_GUARDED_BY(mu_){10};
  bool shutting_down_ ABSL_GUARDED_BY(mu_) = false;
  kest::MinimalStandardGenerator generator_ ABSL_GUARDED_BY(mu_){1};

  std::atomic<int32_t> in_flight_count_{0};
  // Only for waking WaitUntilNoneInFlight; the count itself is atomic.
  absl::Mutex in_flight_mu_;
  absl::CondVar none_in_flight_;
};

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_REQUEST_TRACKER_H_
