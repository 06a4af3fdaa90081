// Events: a flag with a mutex and condition. Named events live in a POSIX
// shared memory object per user and name, with process-shared robust
// synchronisation, so every process of the user sees one event; the object
// is unlinked when the last handle in any process closes.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/escaping.h"
#include "platform/win32/name_digest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/event_object.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {

// Events are built on one flag guarded by a mutex and condition, held on the heap for unnamed
// events and in mapped shared memory for named ones. The exported calls check for injected
// failures, then create an EventObject and insert it in the handle table, or look one up to set or
// reset it. Opening and closing named events takes the namespace lock first and the state mutex
// second. A wait may first drive a bound I/O operation before it blocks on the flag.
struct EventState {
  pthread_mutex_t mu;
  pthread_cond_t cv;
  std::uint32_t manual_reset;
  std::uint32_t signalled;  // guarded by mu
  std::uint32_t handles;    // open handles in every process; named only
};

namespace {

// A robust mutex whose holder died is taken over as it stands: the event's
// state is a single flag, which is consistent at every instant.
void LockState(EventState* state) {
  // EOWNERDEAD still means the lock was taken. Unlocking without marking the mutex consistent
  // would make it unusable for everyone.
  if (pthread_mutex_lock(&state->mu) == EOWNERDEAD) {
    pthread_mutex_consistent(&state->mu);
  }
}

void InitState(EventState* state, bool manual_reset, bool initially_set) {
  pthread_mutexattr_t mutex_attributes;
  pthread_mutexattr_init(&mutex_attributes);
  pthread_mutexattr_setpshared(&mutex_attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&mutex_attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&state->mu, &mutex_attributes);
  pthread_mutexattr_destroy(&mutex_attributes);
  pthread_condattr_t cond_attributes;
  pthread_condattr_init(&cond_attributes);
  pthread_condattr_setpshared(&cond_attributes, PTHREAD_PROCESS_SHARED);
  // WaitState passes deadlines on this clock, so the two must agree. Changes to the wall clock
  // then do not stretch or cut a wait already under way.
  pthread_condattr_setclock(&cond_attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&state->cv, &cond_attributes);
  pthread_condattr_destroy(&cond_attributes);
  state->manual_reset = manual_reset ? 1 : 0;
  state->signalled = initially_set ? 1 : 0;
  // Counts the creator itself; OpenNamed adds one only when it joins an existing event.
  state->handles = 1;
}

// CLOCK_MONOTONIC time of `deadline` (given on the wall clock).
timespec MonotonicDeadline(absl::Time deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // With 3 s left on the wall clock and a monotonic reading of 100 s, the result is 103 s. A
  // deadline already past is clamped to zero remaining, which gives the present time.
  absl::Duration remaining = deadline - absl::Now();
  if (remaining < absl::ZeroDuration()) remaining = absl::ZeroDuration();
  return absl::ToTimespec(absl::DurationFromTimespec(now) + remaining);
}

// The shared memory name of the user's event `name`: its bytes in hex (so
// that none carries a slash), or a digest of a name too long for that.
std::string SharedName(const std::string& name) {
  // Hex doubles the length, so 100 bytes become 200 characters and the whole name stays under the
  // usual 255 limit. For user 1000, "ab" becomes "/kest-event-1000-6162". The "-" or "#" before
  // the last part keeps hex names and digests apart.
  constexpr size_t kLongestInHex = 100;
  return absl::StrCat("/kest-event-", geteuid(),
                      name.size() <= kLongestInHex
                          ? absl::StrCat("-", absl::BytesToHexString(name))
                          : absl::StrCat("#", NameDigest(name)));
}

// Serialises creating, opening and unlinking the user's named events across
// processes, so that an opener never maps an object being removed.
class NamespaceLock {
 public:
  // Each instance opens the lock file anew, and flock belongs to that open, so threads of one
  // process exclude each other as well. A second instance in the same thread would therefore block
  // on the first.
  NamespaceLock() {
    fd_ = shm_open(absl::StrCat("/kest-events-", geteuid(), ".lock").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~NamespaceLock() {
    // Closing the descriptor also releases the flock.
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

EventState* MapState(int fd) {
  void* memory = mmap(nullptr, sizeof(EventState), PROT_READ | PROT_WRITE,
                      MAP_SHARED, fd, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<EventState*>(memory);
}

}  // namespace

EventObject::EventObject(bool manual_reset, bool initially_set)
    : WaitableObject(ObjectKind::kEvent), state_(new EventState) {
  InitState(state_, manual_reset, initially_set);
}

EventObject::EventObject(EventState* state, std::string shared_name)
    : WaitableObject(ObjectKind::kEvent),
      state_(state),
      shared_name_(std::move(shared_name)) {}

std::shared_ptr<EventObject> EventObject::OpenNamed(const std::string& name,
                                                    bool manual_reset,
                                                    bool initially_set,
                                                    bool* existed) {
  const std::string shared_name = SharedName(name);
  NamespaceLock lock;
  if (!lock.held()) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // O_EXCL tells the creator, who must size and initialise the object, from later openers, who
  // must leave its state alone.
  int fd = shm_open(shared_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    0600);
  *existed = fd < 0 && errno == EEXIST;
  if (*existed) fd = shm_open(shared_name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // A new object has size zero, and touching a mapping beyond its end would raise SIGBUS.
  if (!*existed && ftruncate(fd, sizeof(EventState)) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    shm_unlink(shared_name.c_str());
    return nullptr;
  }
  EventState* state = MapState(fd);
  // Saved because close and shm_unlink may change errno before it is reported.
  const int map_error = errno;
  // The mapping stays valid without the descriptor.
  close(fd);
  if (state == nullptr) {
    // Only an object made by this call is removed; an existing one belongs to other handles too.
    if (!*existed) shm_unlink(shared_name.c_str());
    SetLastErrorFromErrno(map_error);
    return nullptr;
  }
  if (*existed) {
    LockState(state);
    ++state->handles;
    pthread_mutex_unlock(&state->mu);
  } else {
    // Still under the namespace lock, so no opener can reach the mutex before it is initialised.
    InitState(state, manual_reset, initially_set);
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<EventObject>(new EventObject(state, shared_name));
}

EventObject::~EventObject() {
  if (shared_name_.empty()) {
    pthread_cond_destroy(&state_->cv);
    pthread_mutex_destroy(&state_->mu);
    delete state_;
    return;
  }
  // Held to the end of the destructor, so no process can open the object between the count
  // reaching zero and the unlink.
  NamespaceLock lock;
  LockState(state_);
  const bool last = --state_->handles == 0;
  pthread_mutex_unlock(&state_->mu);
  if (last) shm_unlink(shared_name_.c_str());
  // The mutex and condition are not destroyed here, since other processes may still be using them.
  munmap(state_, sizeof(EventState));
}

void EventObject::Set() {
  LockState(state_);
  state_->signalled = 1;
  // A manual-reset event lets every waiter through, so all are woken. An auto-reset one can
  // satisfy only one wait, so waking one thread is enough.
  if (state_->manual_reset) {
    pthread_cond_broadcast(&state_->cv);
  } else {
    pthread_cond_signal(&state_->cv);
  }
  pthread_mutex_unlock(&state_->mu);
}

void EventObject::Reset() {
  LockState(state_);
  state_->signalled = 0;
  pthread_mutex_unlock(&state_->mu);
}

bool EventObject::WaitState(absl::Time deadline) {
  const bool forever = deadline == absl::InfiniteFuture();
  // Computed once before the loop, so spurious wakeups do not extend the wait.
  const timespec until = MonotonicDeadline(deadline);
  LockState(state_);
  while (state_->signalled == 0) {
    const int result =
        forever ? pthread_cond_wait(&state_->cv, &state_->mu)
                : pthread_cond_timedwait(&state_->cv, &state_->mu, &until);
    // The condition wait takes the mutex again and can likewise find that its holder died.
    if (result == EOWNERDEAD) pthread_mutex_consistent(&state_->mu);
    if (result == ETIMEDOUT) break;
  }
  // Read again after a timeout, so an event set just as the time ran out still counts.
  const bool signalled = state_->signalled != 0;
  // Cleared under the same lock that saw it set, so one Set of an auto-reset event releases one
  // wait at most.
  if (signalled && !state_->manual_reset) state_->signalled = 0;
  pthread_mutex_unlock(&state_->mu);
  return signalled;
}

bool EventObject::WaitFor(absl::Duration timeout) {
  const absl::Time deadline = timeout == absl::InfiniteDuration()
                                  ? absl::InfiniteFuture()
                                  : absl::Now() + timeout;
  std::shared_ptr<PendingIo> io;
  {
    absl::MutexLock lock(&io_mu_);
    // Null when nothing is bound or the operation is already gone. The lock is dropped before
    // TryDrive, which may block until the deadline.
    io = pending_io_.lock();
  }
  if (io == nullptr || io->TryDrive(deadline)) return WaitState(deadline);
  // Another thread drives the operation; look again now and then in case it
  // stops before the operation completes.
  constexpr absl::Duration kSlice = absl::Milliseconds(2);
  for (;;) {
    // The last slice is cut to the deadline: with 5 ms left, the waits are about 2, 2 and 1 ms.
    if (WaitState(std::min(deadline, absl::Now() + kSlice))) return true;
    if (absl::Now() >= deadline) return false;
    if (io->TryDrive(deadline)) return WaitState(deadline);
  }
}

void EventObject::BindPendingIo(const std::shared_ptr<PendingIo>& io) {
  absl::MutexLock lock(&io_mu_);
  pending_io_ = io;
}

void EventObject::UnbindPendingIo(const PendingIo* io) {
  absl::MutexLock lock(&io_mu_);
  // Leaves the binding alone if another operation has been bound since.
  if (pending_io_.lock().get() == io) pending_io_.reset();
}

}  // namespace kest::win32

namespace {

using kest::win32::EventObject;

HANDLE CreateEvent(bool manual_reset, bool initial_state,
                   std::optional<std::string> name) {
  // An empty name counts as no name, so it creates a separate unnamed event each time.
  if (!name.has_value() || name->empty()) {
    HANDLE handle = kest::win32::Insert(
        std::make_shared<EventObject>(manual_reset, initial_state));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  bool existed = false;
  std::shared_ptr<EventObject> event =
      EventObject::OpenNamed(*name, manual_reset, initial_state, &existed);
  if (event == nullptr) return nullptr;
  HANDLE handle = kest::win32::Insert(std::move(event));
  // Set after Insert so that nothing overwrites it; this is how a caller learns that its reset
  // mode and initial state were ignored.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset,
                    BOOL initial_state, LPCWSTR name) {
  if (kest::win32::InjectedFailure("CreateEventW")) return nullptr;
  std::optional<std::string> utf8;
  if (name != nullptr) {
    utf8 = kest::win32::WideToUtf8(name);
    if (!utf8.has_value()) {
      SetLastError(ERROR_INVALID_NAME);
      return nullptr;
    }
  }
  return CreateEvent(manual_reset != FALSE, initial_state != FALSE, utf8);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset,
                    BOOL initial_state, LPCSTR name) {
  if (kest::win32::InjectedFailure("CreateEventA")) return nullptr;
  std::optional<std::string> utf8;
  // The bytes are taken as they stand, while CreateEventW converts to UTF-8, so both reach the
  // same event when this name is UTF-8.
  if (name != nullptr) utf8 = name;
  return CreateEvent(manual_reset != FALSE, initial_state != FALSE, utf8);
}

BOOL SetEvent(HANDLE event) {
  if (kest::win32::InjectedFailure("SetEvent")) return FALSE;
  // The shared pointer keeps the event alive through Set even if another thread closes the handle
  // meanwhile.
  std::shared_ptr<EventObject> object =
      kest::win32::Lookup<EventObject>(event);
  if (object == nullptr) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  if (kest::win32::InjectedFailure("ResetEvent")) return FALSE;
  std::shared_ptr<EventObject> object =
      kest::win32::Lookup<EventObject>(event);
  if (object == nullptr) return FALSE;
  object->Reset();
  return TRUE;
}
