// A sink for tests that keeps a copy of every entry it receives.
#ifndef KEST_BASE_LOG_LOG_TEST_SINK_H_
#define KEST_BASE_LOG_LOG_TEST_SINK_H_

#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/log/log_entry.h"
#include "base/log/log_sink.h"

namespace kest::testing {

// Stores received entries and counts flushes under one mutex, since sinks may be called on several
// threads at once. Tests read both through accessors that take the same lock.
class CapturingSink : public absl::LogSink {
 public:
  void Send(const absl::LogEntry& entry) override {
    absl::MutexLock lock(&mu_);
    entries_.push_back(entry);
  }
  void Flush() override {
    absl::MutexLock lock(&mu_);
    ++flushes_;
  }

  // Returns a copy, so the result stays unchanged while other threads log.
  std::vector<absl::LogEntry> entries() const {
    absl::MutexLock lock(&mu_);
    return entries_;
  }
  int flushes() const {
    absl::MutexLock lock(&mu_);
    return flushes_;
  }

 private:
  // Mutable so that the const accessors can lock it.
  mutable absl::Mutex mu_;
  std::vector<absl::LogEntry> entries_ ABSL_GUARDED_BY(mu_);
  int flushes_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace kest::testing

#endif  // KEST_BASE_LOG_LOG_TEST_SINK_H_
