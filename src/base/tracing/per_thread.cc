// Per-thread slots over one Win32 thread-local-storage index, and their
// clean-up on thread detach.
#include "base/tracing/per_thread.h"

#include <array>
#include <atomic>

#include "absl/base/thread_annotations.h"
#include "base/log/check.h"
#include "base/tracing/reader_spin_lock.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/thread_detach.h"
#include "platform/win32/winnt.h"

namespace murvo {
namespace {

constexpr int kDestructorRounds = 4;

using SlotArray = std::array<void*, kPerThreadSlots>;
using DestructorTable = std::array<PerThreadDestructor, kPerThreadSlots>;

struct Bookkeeping {
  ReaderSpinLock lock;
  // A slot is taken when `allocated` is set; its destructor may be null.
  DestructorTable destructors ABSL_GUARDED_BY(lock) = {};
  std::array<bool, kPerThreadSlots> allocated ABSL_GUARDED_BY(lock) = {};
};

// Constant-initialised, so usable by start-up code that runs before ours.
constinit Bookkeeping bookkeeping;

std::atomic<bool> index_allocated{false};

void OnThreadDetach(void* /*module*/, DWORD reason, void* /*reserved*/) {
  if (reason == DLL_THREAD_DETACH || reason == DLL_PROCESS_DETACH) {
    RunPerThreadDestructors();
  }
}

// The storage index, allocated on first use (at the latest at start-up).
DWORD TlsIndex() {
  static const DWORD key = [] {
    const DWORD key = TlsAlloc();
    CHECK(key != TLS_OUT_OF_INDEXES);
    kest::win32::RegisterThreadDetachCallback(&OnThreadDetach);
    index_allocated.store(true, std::memory_order_release);
    return key;
  }();
  return key;
}

[[maybe_unused]] const DWORD start_up_index = TlsIndex();

// The calling thread's slot array, or null. TlsGetValue clears the last
// error; callers of ours must not see that.
SlotArray* CurrentSlots() {
  const DWORD saved = GetLastError();
  void* slots = TlsGetValue(TlsIndex());
  SetLastError(saved);
  return static_cast<SlotArray*>(slots);
}

bool ValidSlot(int slot) { return slot >= 0 && slot < kPerThreadSlots; }

}  // namespace

int AllocatePerThreadSlot(PerThreadDestructor destructor) {
  bookkeeping.lock.Lock();
  int slot = -1;
  for (int i = 0; i < kPerThreadSlots; ++i) {
    if (!bookkeeping.allocated[i]) {
      bookkeeping.allocated[i] = true;
      bookkeeping.destructors[i] = destructor;
      slot = i;
      break;
    }
  }
  bookkeeping.lock.Unlock();
  return slot;
}

void* GetPerThreadData(int slot) {
  CHECK(ValidSlot(slot));
  SlotArray* slots = CurrentSlots();
  return slots == nullptr ? nullptr : (*slots)[slot];
}

void SetPerThreadData(int slot, void* value) {
  CHECK(ValidSlot(slot));
  SlotArray* slots = CurrentSlots();
  if (slots == nullptr) {
    if (value == nullptr) return;
    slots = new SlotArray{};
    const DWORD saved = GetLastError();
    CHECK(TlsSetValue(TlsIndex(), slots));
    SetLastError(saved);
  }
  (*slots)[slot] = value;
}

void RunPerThreadDestructors() {
  if (!index_allocated.load(std::memory_order_acquire)) return;
  SlotArray* slots = CurrentSlots();
  if (slots == nullptr) return;

  // A copy, so that no destructor runs under the lock.
  bookkeeping.lock.ReaderLock();
  const DestructorTable destructors = bookkeeping.destructors;
  bookkeeping.lock.ReaderUnlock();

  for (int round = 0; round < kDestructorRounds; ++round) {
    bool ran = false;
    for (int i = 0; i < kPerThreadSlots; ++i) {
      void* value = (*slots)[i];
      if (destructors[i] == nullptr || value == nullptr) continue;
      (*slots)[i] = nullptr;
      destructors[i](value);
      ran = true;
    }
    if (!ran) break;
  }
  TlsSetValue(TlsIndex(), nullptr);
  delete slots;
}

}  // namespace murvo
