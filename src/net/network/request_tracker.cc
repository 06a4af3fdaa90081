// The request table, the failure draw and the in-flight count of a manager.
#include "net/network/request_tracker.h"

#include <utility>

#include "net/network/active_request.h"

namespace orvo::net {

namespace {
// Outputs lie in [1, 2^31 - 2].
constexpr double kRange = kest::MinimalStandardGenerator::kMax;
}  // namespace

// Treats the two draws as digits in base kRange, s2 the high one and s1 the low one, each shifted
// down to start at 0; s2 = 1 and s1 = 3 give 2 / kRange^2. Separate statements fix which draw
// comes first.
double RequestTracker::NextUniform() {
  const double s1 = generator_();
  const double s2 = generator_();
  return ((s2 - 1) * kRange + (s1 - 1)) / (kRange * kRange);
}

RequestTracker::Admission RequestTracker::Admit(
    int32_t id, double simulate_failures,
    const orvo::base::ReferentPtr<ActiveRequest>& request) {
  absl::MutexLock lock(&mu_);
  // Drawn before the shutdown check, so every call advances the generator by the same two steps.
  const double u = NextUniform();
  // The strict comparison means a rate of 0 never fails a request, while 0.25 fails a draw of 0.1.
  if (simulate_failures > u) return Admission::kSimulatedFailure;
  // Checked under the lock StartShutdown takes, so a request is either among the ids it returns or
  // refused here.
  if (shutting_down_) return Admission::kShuttingDown;
  table_[id] = request;
  return Admission::kAdmitted;
}

orvo::base::ReferentPtr<ActiveRequest> RequestTracker::Take(int32_t id) {
  orvo::base::ReferentPtr<ActiveRequest> request;
  absl::MutexLock lock(&mu_);
  auto it = table_.find(id);
  if (it == table_.end()) return request;
  // Whoever erases the entry owns the request; a second Take of the same id gets null.
  request = std::move(it->second);
  table_.erase(it);
  return request;
}

std::vector<int32_t> RequestTracker::StartShutdown() {
  absl::MutexLock lock(&mu_);
  shutting_down_ = true;
  std::vector<int32_t> ids;
  ids.reserve(table_.size());
  for (const auto& entry : table_) ids.push_back(entry.first);
  return ids;
}

size_t RequestTracker::Clear() {
  absl::flat_hash_map<int32_t, orvo::base::ReferentPtr<ActiveRequest>> table;
  {
    absl::MutexLock lock(&mu_);
    table.swap(table_);
  }
  // The requests go here, outside the lock: their destructors count down.
  return table.size();
}

void RequestTracker::RemoveInFlight() {
  // fetch_sub returns the old value, so 1 means the last one left. Locking before the signal keeps
  // it from falling between a waiter's check of the count and its Wait.
  if (in_flight_count_.fetch_sub(1) == 1) {
    absl::MutexLock lock(&in_flight_mu_);
    none_in_flight_.SignalAll();
  }
}

void RequestTracker::WaitUntilNoneInFlight() {
  absl::MutexLock lock(&in_flight_mu_);
  while (in_flight_count_.load() > 0) none_in_flight_.Wait(&in_flight_mu_);
}

}  // namespace orvo::net
