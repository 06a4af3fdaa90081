// ThreadSanitizer builds only: stands in for the out-of-line synchronisation and
// reference-count functions of Debian's abseil (not built for ThreadSanitizer),
// forwarding each to abseil's and telling ThreadSanitizer what order it gave.
//
// The definitions keep abseil's names. An executable exports them
// (interposed_symbols.list), so they also take the calls that abseil's shared
// libraries make to one another (Debian links them without -Bsymbolic);
// libkest_native.so keeps them local (its version script), so there they take
// the library's own calls. Each forwards to the next definition in lookup order.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "absl/base/config.h"
#include "absl/base/dynamic_annotations.h"
#include "absl/base/internal/spinlock_wait.h"
#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/strings/internal/cord_internal.h"
#include "absl/synchronization/barrier.h"
#include "absl/synchronization/blocking_counter.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"

#ifndef ABSL_HAVE_THREAD_SANITIZER
#error "abseil_annotations.cc belongs in ThreadSanitizer builds only"
#endif

// The mangled names below are this abseil's.
#define KEST_STRINGIFY_INNER(x) #x
#define KEST_STRINGIFY(x) KEST_STRINGIFY_INNER(x)
static_assert(ABSL_LTS_RELEASE_VERSION == 20220623 &&
                  std::string_view(KEST_STRINGIFY(ABSL_OPTION_INLINE_NAMESPACE_NAME)) == "debian3",
              "update the mangled names and the layout assumptions for this abseil");

namespace {

// Abseil's own definition of a function this file replaces, found on first use:
// abseil's libraries lock before this file's initialisers run. Relaxed atomics
// rather than a function-local static, whose guard would add a happens-before
// edge of its own to every call.
template <typename Fn>
class Next {
 public:
  explicit constexpr Next(const char* mangled) : mangled_(mangled) {}

  template <typename... Args>
  auto operator()(Args&&... args) {
    Fn fn = fn_.load(std::memory_order_relaxed);
    if (fn == nullptr) {
      fn = Resolve();
      fn_.store(fn, std::memory_order_relaxed);
    }
    return fn(std::forward<Args>(args)...);
  }

 private:
  Fn Resolve() const {
    void* fn = dlsym(RTLD_NEXT, mangled_);
    if (fn == nullptr) {
      const char* error = dlerror();
      std::fprintf(stderr, "tsan abseil annotations: no definition of %s after this one: %s\n",
                   mangled_, error != nullptr ? error : "not found");
      std::abort();
    }
    return reinterpret_cast<Fn>(fn);
  }

  const char* mangled_;
  std::atomic<Fn> fn_{nullptr};
};

// An explicit instantiation may name private members: this is how the fields
// that abseil's inline code reads (or that its out-of-line code would) are
// reached, checked by the compiler for name and type.
template <typename Tag, typename Tag::Type kMember>
struct PrivateMember {
  friend typename Tag::Type MemberOf(Tag) { return kMember; }
};
#define KEST_PRIVATE_MEMBER(Tag, MemberType, Class, member) \
  struct Tag {                                              \
    using Type = MemberType Class::*;                       \
    friend Type MemberOf(Tag);                              \
  };                                                        \
  template struct PrivateMember<Tag, &Class::member>

// HasBeenNotified() is inline: its acquire load of notified_yet_ is instrumented,
// so the release of Notify() goes to that address.
KEST_PRIVATE_MEMBER(NotifiedYet, std::atomic<bool>, absl::Notification, notified_yet_);
KEST_PRIVATE_MEMBER(CountLeft, std::atomic<int>, absl::BlockingCounter, count_);
KEST_PRIVATE_MEMBER(LeftToBlock, int, absl::Barrier, num_to_block_);
KEST_PRIVATE_MEMBER(ReleasableMu, absl::Mutex*, absl::ReleasableMutexLock, mu_);

void* NotifiedAddress(const absl::Notification* n) {
  return const_cast<std::atomic<bool>*>(&(n->*MemberOf(NotifiedYet{})));
}

// Mutexes this thread holds in shared mode: a wait gives a mutex up and takes
// it back in the mode it is held in, which abseil does not tell. Constant
// initialised and trivially destroyed, so usable at any point of a thread's life.
constexpr int kMaxSharedHeld = 32;
thread_local const absl::Mutex* shared_held[kMaxSharedHeld];
thread_local int shared_held_count = 0;

void NoteShared(const absl::Mutex* mu) {
  if (shared_held_count == kMaxSharedHeld) {
    std::fprintf(stderr, "tsan abseil annotations: more than %d reader locks held\n",
                 kMaxSharedHeld);
    std::abort();
  }
  shared_held[shared_held_count++] = mu;
}

void ForgetShared(const absl::Mutex* mu) {
  for (int i = shared_held_count - 1; i >= 0; --i) {
    if (shared_held[i] == mu) {
      shared_held[i] = shared_held[--shared_held_count];
      return;
    }
  }
}

unsigned HeldMode(const absl::Mutex* mu) {
  for (int i = 0; i < shared_held_count; ++i) {
    if (shared_held[i] == mu) return __tsan_mutex_read_lock;
  }
  return 0;
}

// ThreadSanitizer ignores this thread's memory accesses between a pre_ and the
// matching post_ annotation, so the condition functions that abseil evaluates
// inside a lock, unlock or wait (in this thread or in the one releasing the
// mutex) are not checked, rather than checked without the mutex's order.
void BeforeLock(absl::Mutex* mu, unsigned mode) { __tsan_mutex_pre_lock(mu, mode); }

void AfterLock(absl::Mutex* mu, unsigned mode) {
  __tsan_mutex_post_lock(mu, mode, 0);
  if (mode & __tsan_mutex_read_lock) NoteShared(mu);
}

// A wait (Await, CondVar) releases the mutex and takes it back inside abseil.
unsigned BeforeWait(absl::Mutex* mu) {
  const unsigned mode = HeldMode(mu);
  __tsan_mutex_pre_unlock(mu, mode);
  return mode;
}

void AfterWait(absl::Mutex* mu, unsigned mode) {
  __tsan_mutex_post_unlock(mu, mode);
  __tsan_mutex_pre_lock(mu, mode);
  __tsan_mutex_post_lock(mu, mode, 0);
}

}  // namespace

namespace absl {
ABSL_NAMESPACE_BEGIN

// Lock analysis is off in the bodies below: they forward the locking that the
// declarations' annotations describe.

Mutex::~Mutex() {
  static constinit Next<void (*)(Mutex*)> next("_ZN4absl7debian35MutexD1Ev");
  __tsan_mutex_destroy(this, __tsan_mutex_not_static);
  next(this);
}

ABSL_NO_THREAD_SAFETY_ANALYSIS void Mutex::Lock() {
  static constinit Next<void (*)(Mutex*)> next("_ZN4absl7debian35Mutex4LockEv");
  BeforeLock(this, 0);
  next(this);
  AfterLock(this, 0);
}

ABSL_NO_THREAD_SAFETY_ANALYSIS void Mutex::ReaderLock() {
  static constinit Next<void (*)(Mutex*)> next("_ZN4absl7debian35Mutex10ReaderLockEv");
  BeforeLock(this, __tsan_mutex_read_lock);
  next(this);
  AfterLock(this, __tsan_mutex_read_lock);
}

ABSL_NO_THREAD_SAFETY_ANALYSIS bool Mutex::TryLock() {
  static constinit Next<bool (*)(Mutex*)> next("_ZN4absl7debian35Mutex7TryLockEv");
  __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
  const bool locked = next(this);
  __tsan_mutex_post_lock(
      this, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
  return locked;
}

ABSL_NO_THREAD_SAFETY_ANALYSIS bool Mutex::ReaderTryLock() {
  static constinit Next<bool (*)(Mutex*)> next("_ZN4absl7debian35Mutex13ReaderTryLockEv");
  __tsan_mutex_pre_lock(this, __tsan_mutex_try_read_lock);
  const bool locked = next(this);
  __tsan_mutex_post_lock(
      this, locked ? __tsan_mutex_try_read_lock : __tsan_mutex_try_read_lock_failed, 0);
  if (locked) NoteShared(this);
  return locked;
}

ABSL_NO_THREAD_SAFETY_ANALYSIS void Mutex::Unlock() {
  static constinit Next<void (*)(Mutex*)> next("_ZN4absl7debian35Mutex6UnlockEv");
  __tsan_mutex_pre_unlock(this, 0);
  next(this);
  __tsan_mutex_post_unlock(this, 0);
}

ABSL_NO_THREAD_SAFETY_ANALYSIS void Mutex::ReaderUnlock() {
  static constinit Next<void (*)(Mutex*)> next("_ZN4absl7debian35Mutex12ReaderUnlockEv");
  ForgetShared(this);
  __tsan_mutex_pre_unlock(this, __tsan_mutex_read_lock);
  next(this);
  __tsan_mutex_post_unlock(this, __tsan_mutex_read_lock);
}

ABSL_NO_THREAD_SAFETY_ANALYSIS void Mutex::LockWhen(const Condition& cond) {
  static constinit Next<void (*)(Mutex*, const Condition&)> next(
      "_ZN4absl7debian35Mutex8LockWhenERKNS0_9ConditionE");
  BeforeLock(this, 0);
  next(this, cond);
  AfterLock(this, 0);
}

ABSL_NO_THREAD_SAFETY_ANALYSIS void Mutex::ReaderLockWhen(const Condition& cond) {
  static constinit Next<void (*)(Mutex*, const Condition&)> next(
      "_ZN4absl7debian35Mutex14ReaderLockWhenERKNS0_9ConditionE");
  BeforeLock(this, __tsan_mutex_read_lock);
  next(this, cond);
  AfterLock(this, __tsan_mutex_read_lock);
}

// Abseil's timeout forms call its deadline forms, through the lookup that may
// reach this file; calling this file's deadline forms instead annotates each
// wait exactly once whichever definitions abseil's calls reach.
ABSL_NO_THREAD_SAFETY_ANALYSIS bool Mutex::LockWhenWithTimeout(const Condition& cond,
                                                               Duration timeout) {
  return LockWhenWithDeadline(cond, Now() + timeout);
}

ABSL_NO_THREAD_SAFETY_ANALYSIS bool Mutex::ReaderLockWhenWithTimeout(const Condition& cond,
                                                                     Duration timeout) {
  return ReaderLockWhenWithDeadline(cond, Now() + timeout);
}

// The mutex is held on return whether or not the condition became true.
ABSL_NO_THREAD_SAFETY_ANALYSIS bool Mutex::LockWhenWithDeadline(const Condition& cond,
                                                                Time deadline) {
  static constinit Next<bool (*)(Mutex*, const Condition&, Time)> next(
      "_ZN4absl7debian35Mutex20LockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  BeforeLock(this, 0);
  const bool met = next(this, cond, deadline);
  AfterLock(this, 0);
  return met;
}

ABSL_NO_THREAD_SAFETY_ANALYSIS bool Mutex::ReaderLockWhenWithDeadline(const Condition& cond,
                                                                      Time deadline) {
  static constinit Next<bool (*)(Mutex*, const Condition&, Time)> next(
      "_ZN4absl7debian35Mutex26ReaderLockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  BeforeLock(this, __tsan_mutex_read_lock);
  const bool met = next(this, cond, deadline);
  AfterLock(this, __tsan_mutex_read_lock);
  return met;
}

void Mutex::Await(const Condition& cond) {
  static constinit Next<void (*)(Mutex*, const Condition&)> next(
      "_ZN4absl7debian35Mutex5AwaitERKNS0_9ConditionE");
  const unsigned mode = BeforeWait(this);
  next(this, cond);
  AfterWait(this, mode);
}

bool Mutex::AwaitWithTimeout(const Condition& cond, Duration timeout) {
  return AwaitWithDeadline(cond, Now() + timeout);
}

bool Mutex::AwaitWithDeadline(const Condition& cond, Time deadline) {
  static constinit Next<bool (*)(Mutex*, const Condition&, Time)> next(
      "_ZN4absl7debian35Mutex17AwaitWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  const unsigned mode = BeforeWait(this);
  const bool met = next(this, cond, deadline);
  AfterWait(this, mode);
  return met;
}

// Abseil's Release() calls Mutex::Unlock() itself; doing the same here keeps
// the unlock annotated once whichever definition of Unlock() abseil reaches.
ABSL_NO_THREAD_SAFETY_ANALYSIS void ReleasableMutexLock::Release() {
  Mutex*& mu = this->*MemberOf(ReleasableMu{});
  mu->Unlock();
  mu = nullptr;
}

// Signal() and SignalAll() stay abseil's: the order a condition variable gives
// comes from its mutex, which the waits below release and take back.
void CondVar::Wait(Mutex* mu) {
  static constinit Next<void (*)(CondVar*, Mutex*)> next(
      "_ZN4absl7debian37CondVar4WaitEPNS0_5MutexE");
  const unsigned mode = BeforeWait(mu);
  next(this, mu);
  AfterWait(mu, mode);
}

bool CondVar::WaitWithTimeout(Mutex* mu, Duration timeout) {
  return WaitWithDeadline(mu, Now() + timeout);
}

bool CondVar::WaitWithDeadline(Mutex* mu, Time deadline) {
  static constinit Next<bool (*)(CondVar*, Mutex*, Time)> next(
      "_ZN4absl7debian37CondVar16WaitWithDeadlineEPNS0_5MutexENS0_4TimeE");
  const unsigned mode = BeforeWait(mu);
  const bool timed_out = next(this, mu, deadline);
  AfterWait(mu, mode);
  return timed_out;
}

void Notification::Notify() {
  static constinit Next<void (*)(Notification*)> next("_ZN4absl7debian312Notification6NotifyEv");
  __tsan_release(NotifiedAddress(this));
  next(this);
}

void Notification::WaitForNotification() const {
  static constinit Next<void (*)(const Notification*)> next(
      "_ZNK4absl7debian312Notification19WaitForNotificationEv");
  next(this);
  __tsan_acquire(NotifiedAddress(this));
}

bool Notification::WaitForNotificationWithTimeout(Duration timeout) const {
  static constinit Next<bool (*)(const Notification*, Duration)> next(
      "_ZNK4absl7debian312Notification30WaitForNotificationWithTimeoutENS0_8DurationE");
  const bool notified = next(this, timeout);
  if (notified) __tsan_acquire(NotifiedAddress(this));
  return notified;
}

bool Notification::WaitForNotificationWithDeadline(Time deadline) const {
  static constinit Next<bool (*)(const Notification*, Time)> next(
      "_ZNK4absl7debian312Notification31WaitForNotificationWithDeadlineENS0_4TimeE");
  const bool notified = next(this, deadline);
  if (notified) __tsan_acquire(NotifiedAddress(this));
  return notified;
}

// The counter and the barrier synchronise on atomics inside abseil. Their
// order is keyed on a field other than their mutex, whose own annotations
// (when abseil's calls reach this file) would overwrite it.
bool BlockingCounter::DecrementCount() {
  static constinit Next<bool (*)(BlockingCounter*)> next(
      "_ZN4absl7debian315BlockingCounter14DecrementCountEv");
  void* key = &(this->*MemberOf(CountLeft{}));
  __tsan_release(key);
  const bool zero = next(this);
  // The last decrement sees every earlier one. The waiter may already have
  // destroyed the counter; an acquire on a freed address does nothing.
  if (zero) __tsan_acquire(key);
  return zero;
}

void BlockingCounter::Wait() {
  static constinit Next<void (*)(BlockingCounter*)> next(
      "_ZN4absl7debian315BlockingCounter4WaitEv");
  next(this);
  __tsan_acquire(&(this->*MemberOf(CountLeft{})));
}

bool Barrier::Block() {
  static constinit Next<bool (*)(Barrier*)> next("_ZN4absl7debian37Barrier5BlockEv");
  void* key = &(this->*MemberOf(LeftToBlock{}));
  __tsan_release(key);
  const bool last = next(this);
  // Where abseil's own calls reach this file (executables), the barrier's mutex
  // has already ordered this thread. Otherwise (libkest_native.so in a host
  // without this file) the order is missed if the thread that returned true
  // has destroyed the barrier already: an acquire on a freed address does nothing.
  __tsan_acquire(key);
  return last;
}

// A status's representation and a cord's nodes are shared by reference count
// and freed inside abseil after an uninstrumented decrement, so ThreadSanitizer
// would see the free unordered with the other holders' earlier reads. The free
// is hidden from it; races on the Status or Cord objects themselves still show.
void Status::UnrefNonInlined(uintptr_t rep) {
  static constinit Next<void (*)(uintptr_t)> next("_ZN4absl7debian36Status15UnrefNonInlinedEm");
  ABSL_ANNOTATE_IGNORE_WRITES_BEGIN();
  next(rep);
  ABSL_ANNOTATE_IGNORE_WRITES_END();
}

namespace cord_internal {

void CordRep::Destroy(CordRep* rep) {
  static constinit Next<void (*)(CordRep*)> next(
      "_ZN4absl7debian313cord_internal7CordRep7DestroyEPS2_");
  ABSL_ANNOTATE_IGNORE_WRITES_BEGIN();
  next(rep);
  ABSL_ANNOTATE_IGNORE_WRITES_END();
}

}  // namespace cord_internal

namespace base_internal {

// call_once waits here for the running call: the winner's release exchange on
// the control word is instrumented, abseil's acquire load in this loop is not.
uint32_t SpinLockWait(std::atomic<uint32_t>* w, int n, const SpinLockWaitTransition trans[],
                      SchedulingMode scheduling_mode) {
  static constinit Next<uint32_t (*)(std::atomic<uint32_t>*, int, const SpinLockWaitTransition*,
                                     SchedulingMode)>
      next("_ZN4absl7debian313base_internal12SpinLockWaitEPSt6atomicIjEiPKNS1_"
           "22SpinLockWaitTransitionENS1_14SchedulingModeE");
  const uint32_t value = next(w, n, trans, scheduling_mode);
  __tsan_acquire(w);
  return value;
}

}  // namespace base_internal

ABSL_NAMESPACE_END
}  // namespace absl
