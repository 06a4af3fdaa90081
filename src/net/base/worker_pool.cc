// The worker pool: threads wait for a work token, then for a run-gate
// token, call DoWork once and give the gate token back.
#include "net/base/worker_pool.h"

#include "net/base/logging.h"
#include "platform/win32/processthreadsapi.h"

namespace orvo::base {

WorkerPool::WorkerPool(Worker* worker) : worker_(ORVO_CHECK_NOTNULL(worker)) {}

WorkerPool::~WorkerPool() {
  absl::MutexLock lock(&mutex_);
  KillAllThreadsLocked();
}

void WorkerPool::ResizeThreadPool(size_t count) {
  absl::MutexLock lock(&mutex_);
  if (count < threads_.size()) KillAllThreadsLocked();
  while (threads_.size() < count) {
    threads_.push_back(std::make_unique<std::thread>([this] { ThreadLoop(); }));
    if (!suspended_) run_gate_.Post();
  }
}

void WorkerPool::Resume() {
  absl::MutexLock lock(&mutex_);
  if (!suspended_) return;
  suspended_ = false;
  for (size_t i = 0; i < threads_.size(); ++i) run_gate_.Post();
}

void WorkerPool::KillAllThreads() {
  absl::MutexLock lock(&mutex_);
  KillAllThreadsLocked();
}

size_t WorkerPool::GetThreadCount() const {
  absl::MutexLock lock(&mutex_);
  return threads_.size();
}

bool WorkerPool::IsPoolThread() const {
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& thread : threads_) {
    if (thread->get_id() == self) return true;
  }
  return false;
}

void WorkerPool::KillAllThreadsLocked() {
  // Joining itself would never return.
  ORVO_CHECK(!IsPoolThread()) << "A worker pool was stopped from its own thread.";
  exit_.exchange(true);
  killing_.exchange(true);
  for (size_t i = 0; i < threads_.size(); ++i) {
    work_semaphore_.Post();
    run_gate_.Post();
  }
  for (const auto& thread : threads_) thread->join();
  while (!threads_.empty()) threads_.pop_back();
  killing_.exchange(false);
  exit_.exchange(false);
  while (run_gate_.TryWait()) {
  }
}

void WorkerPool::ThreadLoop() {
  while (true) {
    if (killing_.load()) {
      if (exit_.load()) return;
      SwitchToThread();
      continue;
    }
    work_semaphore_.Wait();
    run_gate_.Wait();
    // Woken to stop: no work runs while the pool is being stopped, so a
    // suspended pool never runs work during its teardown.
    if (!killing_.load()) worker_->DoWork();
    run_gate_.Post();
  }
}

}  // namespace orvo::base
