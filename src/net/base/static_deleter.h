// Ordered destruction of process-wide singletons at exit: each singleton
// registers a StaticDeleter, and the registry deletes them from the last
// registered to the first.
#ifndef KEST_NET_BASE_STATIC_DELETER_H_
#define KEST_NET_BASE_STATIC_DELETER_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "net/base/shareable.h"

namespace orvo::base {

class StaticDeleterBase {
 public:
  explicit StaticDeleterBase(std::string name) : name_(std::move(name)) {}
  StaticDeleterBase(const StaticDeleterBase&) = delete;
  StaticDeleterBase& operator=(const StaticDeleterBase&) = delete;
  virtual ~StaticDeleterBase() = default;

  // The name of the instance it deletes, such as "SettingManager*".
  const std::string& GetInstanceName() const { return name_; }

 private:
  const std::string name_;
};

// Deletes its T instance when destroyed. When given the process-wide slot
// that holds the instance, it empties the slot first, so that a use after
// exit-time destruction makes a new instance instead of reaching freed memory.
template <typename T>
class StaticDeleter : public StaticDeleterBase {
 public:
  StaticDeleter(std::string name, T* instance, std::atomic<T*>* slot = nullptr)
      : StaticDeleterBase(std::move(name)), instance_(instance), slot_(slot) {}
  ~StaticDeleter() override {
    if (slot_ != nullptr) {
      T* expected = instance_;
      slot_->compare_exchange_strong(expected, nullptr);
    }
    delete instance_;
  }

 private:
  T* const instance_;
  std::atomic<T*>* const slot_;
};

// The registry of static deleters; its destructor deletes them in reverse
// order of registration.
class StaticDeleterDeleter : public Shareable {
 public:
  StaticDeleterDeleter() = default;
  ~StaticDeleterDeleter() override;

  // The process-wide registry, made on first use (after the log-entry
  // writer, so that the writer is deleted last) and dropped at exit.
  static StaticDeleterDeleter* GetInstance();

  template <typename T>
  void AddStaticDeleter(const std::string& name, T* instance,
                        std::atomic<T*>* slot = nullptr) {
    absl::MutexLock lock(&mutex_);
    deleters_.push_back(
        std::make_unique<StaticDeleter<T>>(name, instance, slot));
  }

  // The names of the registered instances, in registration order.
  std::vector<std::string> GetInstanceNames() const;

 private:
  mutable absl::Mutex mutex_;
  std::vector<std::unique_ptr<StaticDeleterBase>> deleters_
      ABSL_GUARDED_BY(mutex_);
};

// The process-wide T held in `slot`: read it, and if it is null build one
// with `make`, install it with a compare-and-swap from null (the loser of a
// race deletes its copy) and, as winner, register it under `name`. Returns
// the pointer read back after the exchange.
template <typename T, typename Make>
T* GetOrMakeSingleton(std::atomic<T*>& slot, const char* name, Make make) {
  T* instance = slot.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  T* made = make();
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    StaticDeleterDeleter::GetInstance()->AddStaticDeleter(name, made, &slot);
  } else {
    delete made;
  }
  return slot.load(std::memory_order_acquire);
}

}  // namespace orvo::base

#endif  // KEST_NET_BASE_STATIC_DELETER_H_
