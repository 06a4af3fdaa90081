// Thread-local storage indexes and the thread-exit callbacks.
//
// Each index has a generation, odd while it is allocated; a thread's value
// counts only if it was stored under the current generation, so a freshly
// allocated index reads null on every thread without visiting them. A
// thread's values live in a block owned by a pthread key whose destructor
// runs the detach callbacks first and frees the block after, so callbacks
// still see the values. (C++ thread_local destructors run before pthread key
// destructors, which is why the block is not a thread_local object.)
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/thread_detach.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"

namespace {

using kest::win32::ThreadDetachCallback;

constexpr DWORD kIndexCount = 1088;

struct Value {
  std::uint64_t generation = 0;
  void* value = nullptr;
};

struct ThreadValues {
  std::vector<Value> values;
};

class Indexes {
 public:
  DWORD Allocate() {
    absl::MutexLock lock(&mu_);
    for (DWORD i = 0; i < kIndexCount; ++i) {
      const std::uint64_t generation = generations_[i].load();
      if (generation % 2 == 0) {
        generations_[i].store(generation + 1, std::memory_order_release);
        return i;
      }
    }
    return TLS_OUT_OF_INDEXES;
  }

  bool Free(DWORD index) {
    absl::MutexLock lock(&mu_);
    const std::uint64_t generation = Generation(index);
    if (generation % 2 == 0) return false;
    generations_[index].store(generation + 1, std::memory_order_release);
    return true;
  }

  // The index's generation; even (not allocated) for an index out of range.
  std::uint64_t Generation(DWORD index) const {
    if (index >= kIndexCount) return 0;
    return generations_[index].load(std::memory_order_acquire);
  }

 private:
  // Serialises allocation and release; readers use the atomics alone.
  absl::Mutex mu_;
  std::array<std::atomic<std::uint64_t>, kIndexCount> generations_{};
};

Indexes& AllIndexes() {
  static auto* indexes = new Indexes;
  return *indexes;
}

class DetachCallbacks {
 public:
  void Add(ThreadDetachCallback callback) {
    absl::MutexLock lock(&mu_);
    callbacks_.push_back(callback);
  }

  std::vector<ThreadDetachCallback> Snapshot() {
    absl::MutexLock lock(&mu_);
    return callbacks_;
  }

 private:
  absl::Mutex mu_;
  std::vector<ThreadDetachCallback> callbacks_ ABSL_GUARDED_BY(mu_);
};

DetachCallbacks& AllDetachCallbacks() {
  static auto* callbacks = new DetachCallbacks;
  return *callbacks;
}

// The calling thread's block, or null before its first TlsSetValue.
thread_local ThreadValues* current_values = nullptr;

void OnThreadExit(void* block) {
  auto* values = static_cast<ThreadValues*>(block);
  current_values = values;
  for (ThreadDetachCallback callback : AllDetachCallbacks().Snapshot()) {
    callback(nullptr, DLL_THREAD_DETACH, nullptr);
  }
  current_values = nullptr;
  delete values;
}

pthread_key_t ExitKey() {
  static const pthread_key_t key = [] {
    pthread_key_t created;
    pthread_key_create(&created, &OnThreadExit);
    return created;
  }();
  return key;
}

ThreadValues& CurrentValues() {
  if (current_values == nullptr) {
    current_values = new ThreadValues;
    pthread_setspecific(ExitKey(), current_values);
  }
  return *current_values;
}

}  // namespace

DWORD TlsAlloc() {
  if (kest::win32::InjectedFailure("TlsAlloc")) return TLS_OUT_OF_INDEXES;
  const DWORD index = AllIndexes().Allocate();
  if (index == TLS_OUT_OF_INDEXES) SetLastError(ERROR_NO_MORE_ITEMS);
  return index;
}

BOOL TlsFree(DWORD tls_index) {
  if (kest::win32::InjectedFailure("TlsFree")) return FALSE;
  if (!AllIndexes().Free(tls_index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

LPVOID TlsGetValue(DWORD tls_index) {
  if (kest::win32::InjectedFailure("TlsGetValue")) return nullptr;
  const std::uint64_t generation = AllIndexes().Generation(tls_index);
  if (generation % 2 == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (current_values == nullptr ||
      tls_index >= current_values->values.size()) {
    return nullptr;
  }
  const Value& value = current_values->values[tls_index];
  return value.generation == generation ? value.value : nullptr;
}

BOOL TlsSetValue(DWORD tls_index, LPVOID tls_value) {
  if (kest::win32::InjectedFailure("TlsSetValue")) return FALSE;
  const std::uint64_t generation = AllIndexes().Generation(tls_index);
  if (generation % 2 == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<Value>& values = CurrentValues().values;
  if (tls_index >= values.size()) values.resize(tls_index + 1);
  values[tls_index] = Value{generation, tls_value};
  return TRUE;
}

namespace kest::win32 {

void RegisterThreadDetachCallback(ThreadDetachCallback callback) {
  AllDetachCallbacks().Add(callback);
}

}  // namespace kest::win32
