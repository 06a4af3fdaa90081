// The waiter threads behind RegisterWaitForSingleObject. Each of a few
// threads (started as waits arrive, round robin) owns an epoll set of pidfds
// and the deadlines of its waits; a wait is taken out of its thread's tables
// under the thread's lock before its callback runs, and the callback runs
// with no lock held.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/threadpool_wait.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

constexpr int kWaiterThreads = 4;
// Epoll data of the wake eventfd. Wait ids come from ++last_id_ and so start at 1, which keeps 0
// free for this key.
constexpr uint64_t kWakeKey = 0;

// A wait leaves kArmed once, for kRunning on the waiter thread or for kCancelled in
// UnregisterWait. Where both may try, a compare-exchange decides, so a cancelled wait cannot start
// its callback. kDone follows kRunning when the callback returns.
enum class WaitState { kArmed, kRunning, kDone, kCancelled };

class Waiter;

// Shared by the waiter's tables and the WaitObject behind the handle, so it outlives whichever
// lets go first. Whoever takes an armed wait out of the tables closes pidfd: Run when it fires,
// UnregisterWait when it cancels.
struct Registration {
  WAITORTIMERCALLBACK callback;
  PVOID context;
  int pidfd;  // readable once the process has ended
  absl::Time deadline;
  uint64_t id;
  Waiter* waiter;
  std::atomic<WaitState> state{WaitState::kArmed};
};

bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

// Callers change the tables through Add and Cancel, while the thread loops in Run: it sleeps until
// a pidfd, a wake-up or the nearest deadline, then collects what fires with Due. Due and Cancel
// both remove waits through Take under mutex_, so just one of them gets a given wait.
class Waiter {
 public:
  Waiter()
      : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    // The detached thread uses `this` for as long as the process runs, so a Waiter must never be
    // destroyed.
    std::thread([this] { Run(); }).detach();
  }

  bool Add(std::shared_ptr<Registration> wait) {
    absl::MutexLock lock(&mutex_);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wait->id;
    // The pidfd may already be readable here, but Due needs mutex_ and so cannot look the id up
    // before armed_ holds it.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wait->pidfd, &event) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    // The thread may be asleep on a timeout worked out from the old first deadline. If that is 500
    // ms away, a wait due in 100 ms must wake it; one due in 900 ms need not.
    const bool earliest =
        deadlines_.empty() || wait->deadline < deadlines_.begin()->first;
    if (wait->deadline != absl::InfiniteFuture()) {
      deadlines_.emplace(wait->deadline, wait->id);
    }
    armed_.emplace(wait->id, std::move(wait));
    if (earliest) Wake();
    return true;
  }

  // True when the wait was removed before its callback was chosen to run.
  bool Cancel(Registration& wait) {
    absl::MutexLock lock(&mutex_);
    if (!armed_.contains(wait.id)) return false;
    Take(wait.id);
    return true;
  }

 private:
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  // Removes an armed wait from every table.
  std::shared_ptr<Registration> Take(uint64_t id)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    auto it = armed_.find(id);
    if (it == armed_.end()) return nullptr;
    std::shared_ptr<Registration> wait = std::move(it->second);
    armed_.erase(it);
    deadlines_.erase({wait->deadline, id});
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, wait->pidfd, nullptr);
    return wait;
  }

  // -1 lets epoll_wait sleep until an event. The time left is rounded up: 0.3 ms becomes 1, where
  // rounding down would give 0 and make Run spin until the deadline.
  int TimeoutMs() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (deadlines_.empty()) return -1;
    const absl::Duration left = deadlines_.begin()->first - absl::Now();
    if (left <= absl::ZeroDuration()) return 0;
    return static_cast<int>(absl::ToInt64Milliseconds(absl::Ceil(left, absl::Milliseconds(1))));
  }

  // The waits that fire now, with whether each timed out.
  std::vector<std::pair<std::shared_ptr<Registration>, bool>> Due(
      const epoll_event* events, int count) {
    std::vector<std::pair<std::shared_ptr<Registration>, bool>> due;
    absl::MutexLock lock(&mutex_);
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == kWakeKey) {
        // Reading resets the eventfd's counter; left unread, it would stay readable and end every
        // later epoll_wait at once.
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(wake_, &value, sizeof value);
      } else if (auto wait = Take(events[i].data.u64)) {
        due.emplace_back(std::move(wait), false);
      }
    }
    // Waits whose process ended were taken above, deadlines included, so one that qualifies on
    // both counts is reported once, as ended.
    const absl::Time now = absl::Now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      std::shared_ptr<Registration> wait = Take(deadlines_.begin()->second);
      // A process that ended by its deadline counts as ended.
      const bool ended = Readable(wait->pidfd);
      due.emplace_back(std::move(wait), !ended);
    }
    return due;
  }

  [[noreturn]] void Run() {
    std::array<epoll_event, 64> events;
    while (true) {
      int timeout;
      {
        // The lock is dropped before sleeping. An earlier deadline added in between is not missed,
        // because the write to wake_ makes epoll_wait return straight away.
        absl::MutexLock lock(&mutex_);
        timeout = TimeoutMs();
      }
      int count = ::epoll_wait(epoll_, events.data(), events.size(), timeout);
      if (count < 0) count = 0;
      for (auto& [wait, timed_out] : Due(events.data(), count)) {
        ::close(wait->pidfd);
        WaitState armed = WaitState::kArmed;
        // Cancel no longer finds the wait once Due has removed it, yet UnregisterWait may still
        // mark it cancelled until this exchange succeeds.
        if (!wait->state.compare_exchange_strong(armed, WaitState::kRunning)) continue;
        wait->callback(wait->context, timed_out ? TRUE : FALSE);
        wait->state.store(WaitState::kDone);
      }
    }
  }

  const int epoll_;
  const int wake_;
  absl::Mutex mutex_;
  absl::flat_hash_map<uint64_t, std::shared_ptr<Registration>> armed_
      ABSL_GUARDED_BY(mutex_);
  // Ordered by time, then id, so begin() is the next to expire and waits with equal deadlines stay
  // distinct.
  std::set<std::pair<absl::Time, uint64_t>> deadlines_ ABSL_GUARDED_BY(mutex_);
};

class WaiterPool {
 public:
  static WaiterPool& Get() {
    static WaiterPool* pool = new WaiterPool();  // threads live for the process
    return *pool;
  }

  Waiter* Next(uint64_t* id) {
    absl::MutexLock lock(&mutex_);
    *id = ++last_id_;
    // Ids 1, 2, 3, 4, 5 go to slots 1, 2, 3, 0, 1. A slot's thread starts with its first wait.
    std::unique_ptr<Waiter>& waiter = waiters_[*id % kWaiterThreads];
    if (waiter == nullptr) waiter = std::make_unique<Waiter>();
    return waiter.get();
  }

 private:
  absl::Mutex mutex_;
  uint64_t last_id_ ABSL_GUARDED_BY(mutex_) = 0;
  std::array<std::unique_ptr<Waiter>, kWaiterThreads> waiters_ ABSL_GUARDED_BY(mutex_);
};

class WaitObject : public KernelObject {
 public:
  explicit WaitObject(std::shared_ptr<Registration> wait)
      : KernelObject(ObjectKind::kWait), wait_(std::move(wait)) {}
  Registration& wait() const { return *wait_; }

 private:
  const std::shared_ptr<Registration> wait_;
};

// A descriptor that is readable once `pid` has ended: its pidfd, or an
// eventfd already signalled when the process is gone.
int EndOf(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0 || errno != ESRCH) return pidfd;
  return ::eventfd(1, EFD_CLOEXEC);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace
}  // namespace kest::win32

BOOL RegisterWaitForSingleObject(PHANDLE new_wait_object, HANDLE object,
                                 WAITORTIMERCALLBACK callback, PVOID context,
                                 ULONG milliseconds, ULONG /*flags*/) {
  using namespace kest::win32;
  if (new_wait_object == nullptr || callback == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::shared_ptr<ProcessObject> process = Lookup<ProcessObject>(object);
  if (process == nullptr) return FALSE;
  const int end = EndOf(process->pid());
  if (end < 0) return Fail(Win32ErrorFromErrno(errno));
  auto wait = std::make_shared<Registration>();
  wait->callback = callback;
  wait->context = context;
  wait->pidfd = end;
  wait->deadline = milliseconds == INFINITE
                       ? absl::InfiniteFuture()
                       : absl::Now() + absl::Milliseconds(milliseconds);
  wait->waiter = WaiterPool::Get().Next(&wait->id);
  // The handle is published before the wait is armed.
  *new_wait_object = Insert(std::make_shared<WaitObject>(wait));
  if (!wait->waiter->Add(wait)) {
    // Read before the clean-up calls, so that they cannot replace the error Add recorded.
    const DWORD error = GetLastError();
    Close(*new_wait_object);
    ::close(end);
    *new_wait_object = nullptr;
    return Fail(error);
  }
  return TRUE;
}

BOOL UnregisterWait(HANDLE wait_handle) {
  using namespace kest::win32;
  std::shared_ptr<WaitObject> object = Lookup<WaitObject>(wait_handle);
  if (object == nullptr) return FALSE;
  Registration& wait = object->wait();
  bool cancelled = wait.waiter->Cancel(wait);
  if (cancelled) {
    ::close(wait.pidfd);
    wait.state.store(WaitState::kCancelled);
  } else {
    // The waiter thread has already taken the wait and closes its pidfd itself. What is left to
    // settle is whether the callback starts.
    WaitState armed = WaitState::kArmed;
    cancelled = wait.state.compare_exchange_strong(armed, WaitState::kCancelled);
  }
  const WaitState state = wait.state.load();
  Close(wait_handle);
  if (state == WaitState::kRunning) return Fail(ERROR_IO_PENDING);
  return TRUE;
}
