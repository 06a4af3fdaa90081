// WorkerPool: a resizable set of threads that each call a Worker's DoWork
// once per post of the pool's work semaphore, held back by a run gate while
// the pool is suspended.
#ifndef KEST_NET_BASE_WORKER_POOL_H_
#define KEST_NET_BASE_WORKER_POOL_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "net/base/allocatable.h"
#include "net/base/semaphore.h"

namespace orvo::base {

class WorkerPool : public Allocatable {
 public:
  // The one piece of work the pool's threads run.
  class Worker {
   public:
    // Called once per post of the work semaphore, on a pool thread, up to
    // one call per thread at once. Must tolerate finding no work.
    virtual void DoWork() = 0;
    virtual const std::string GetWorkerName() const = 0;
    virtual ~Worker() = default;
  };

  // `worker` must not be null (fatal check) and must outlive the pool. The
  // pool starts suspended with no threads.
  explicit WorkerPool(Worker* worker);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops and joins every thread (a running DoWork finishes first).
  ~WorkerPool() override;

  // Grows the pool to `count` threads, or, when `count` is smaller, first
  // stops every thread and then starts `count` new ones. Not from a pool
  // thread.
  void ResizeThreadPool(size_t count);

  // Lets the threads run DoWork (once; later calls do nothing).
  void Resume();

  // Stops and joins every thread. Not from a pool thread (fatal check).
  void KillAllThreads();

  // Announces one piece of work: post this once per piece.
  Semaphore* GetWorkSemaphore() { return &work_semaphore_; }

  size_t GetThreadCount() const;

 protected:
  // The body of every pool thread.
  virtual void ThreadLoop();

 private:
  void KillAllThreadsLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool IsPoolThread() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  Worker* const worker_;
  Semaphore work_semaphore_;
  // One token per thread while the pool is not suspended.
  Semaphore run_gate_;
  std::atomic<bool> exit_{false};
  std::atomic<bool> killing_{false};
  mutable absl::Mutex mutex_;
  std::vector<std::unique_ptr<std::thread>> threads_ ABSL_GUARDED_BY(mutex_);
  bool suspended_ ABSL_GUARDED_BY(mutex_) = true;
};

}  // namespace orvo::base

#endif  // KEST_NET_BASE_WORKER_POOL_H_
