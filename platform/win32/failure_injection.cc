// Injected failures: a per-name queue of error codes under a mutex, with an
// atomic count of pending ones so that calls pay one load when none is set.
#include <atomic>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/testing/failure_injection.h"

namespace kest::win32 {
namespace {

// Tests queue error codes by function name, and calls take them out in the order they were added,
// one per call. Whichever thread calls first gets the next code, delivered either as the last
// error or as errno. The pending count equals the total length of all queues whenever the mutex is
// free.
class InjectedFailures {
 public:
  void Add(std::string_view name, DWORD error) {
    absl::MutexLock lock(&mu_);
    queues_[std::string(name)].push_back(error);
    pending_.fetch_add(1, std::memory_order_release);
  }

  void Clear() {
    absl::MutexLock lock(&mu_);
    queues_.clear();
    pending_.store(0, std::memory_order_release);
  }

  std::optional<DWORD> Take(std::string_view name) {
    // The common path: with nothing pending, the mutex is not touched and no string is built.
    if (pending_.load(std::memory_order_acquire) == 0) return std::nullopt;
    absl::MutexLock lock(&mu_);
    auto it = queues_.find(std::string(name));
    if (it == queues_.end()) return std::nullopt;
    // Never empty here, because Add creates a queue together with its first entry and a drained
    // queue is erased below.
    const DWORD error = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) queues_.erase(it);
    pending_.fetch_sub(1, std::memory_order_release);
    return error;
  }

 private:
  std::atomic<int> pending_{0};
  absl::Mutex mu_;
  absl::flat_hash_map<std::string, std::deque<DWORD>> queues_
      ABSL_GUARDED_BY(mu_);
};

InjectedFailures& Failures() {
  // Allocated once and never destroyed, so calls made during program exit can still use it.
  static auto* failures = new InjectedFailures;
  return *failures;
}

}  // namespace

bool InjectedFailure(std::string_view function_name) {
  const std::optional<DWORD> error = Failures().Take(function_name);
  if (!error.has_value()) return false;
  SetLastError(*error);
  return true;
}

bool InjectedErrno(std::string_view function_name) {
  const std::optional<DWORD> error = Failures().Take(function_name);
  if (!error.has_value()) return false;
  // Here the queued number is taken as an errno value, not a Win32 code, so whoever queues it must
  // know which kind the function expects.
  errno = static_cast<int>(*error);
  return true;
}

namespace testing {

void FailNextCall(std::string_view function_name, DWORD error) {
  Failures().Add(function_name, error);
}

void ClearInjectedFailures() { Failures().Clear(); }

}  // namespace testing
}  // namespace kest::win32
