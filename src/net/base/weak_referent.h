// Weak references: WeakReferent objects can be watched through a
// WeakReferentPtr that does not keep them alive and locks to a counted
// reference only while the object still lives.
#ifndef KEST_NET_BASE_WEAK_REFERENT_H_
#define KEST_NET_BASE_WEAK_REFERENT_H_

#include <atomic>

#include "absl/base/thread_annotations.h"
#include "net/base/shareable.h"
#include "net/base/spin_lock.h"

namespace orvo::base {

// A Shareable that weak references can name. Its proxy, made with the first
// weak reference, outlives it for as long as weak references exist.
class WeakReferent : public Shareable {
 public:
  // What weak references hold: the referent's address until it dies.
  class Proxy : public Shareable {
   public:
    explicit Proxy(WeakReferent* referent) : referent_(referent) {}

    // A counted reference to the referent, or null once its count has
    // reached 0 (even while its destruction is still under way).
    ReferentPtr<WeakReferent> Lock();

   private:
    friend class WeakReferent;
    void Detach();

    SpinLock lock_;
    WeakReferent* referent_ ABSL_GUARDED_BY(lock_);
  };

 protected:
  WeakReferent() = default;
  ~WeakReferent() override;
  // Detaches the proxy (weak references go dead), then deletes the object.
  void OnZeroRefCount() override;

 private:
  friend ReferentPtr<Proxy> MakeWeakProxy(WeakReferent*);
  // Null until the first weak reference; holds one reference to the proxy.
  std::atomic<Proxy*> proxy_{nullptr};
};

// The proxy of `object`, made on first use; null for a null object. An
// object that no counted reference holds is logged at ERROR and deleted
// before this returns (so its weak reference is dead at once).
ReferentPtr<WeakReferent::Proxy> MakeWeakProxy(WeakReferent* object);

// A weak reference to a T (a WeakReferent): a counted reference to the
// referent's proxy, or null. Dropping it drops only the proxy reference.
template <typename T>
class WeakReferentPtr {
 public:
  WeakReferentPtr() = default;
  WeakReferentPtr(std::nullptr_t) {}  // NOLINT: null converts implicitly.
  explicit WeakReferentPtr(T* object) : proxy_(MakeWeakProxy(object)) {}
  explicit WeakReferentPtr(const ReferentPtr<T>& object)
      : WeakReferentPtr(object.Get()) {}

  // A counted reference to the referent, or null when it is gone.
  ReferentPtr<T> Acquire() const {
    if (proxy_ == nullptr) return ReferentPtr<T>();
    ReferentPtr<WeakReferent> locked = proxy_->Lock();
    return ReferentPtr<T>(static_cast<T*>(locked.Get()));
  }

  bool IsNull() const { return proxy_ == nullptr; }
  void Reset() { proxy_.Reset(); }

  // The proxy this reference holds (for tests of its lifetime).
  const ReferentPtr<WeakReferent::Proxy>& proxy() const { return proxy_; }

 private:
  ReferentPtr<WeakReferent::Proxy> proxy_;
};

// A weak reference to `object`, or a null one for a null object.
template <typename T>
WeakReferentPtr<T> MakeWeakReference(const ReferentPtr<T>& object) {
  return WeakReferentPtr<T>(object);
}

// The same for an object given by address; one that no counted reference
// holds is logged and deleted (see MakeWeakProxy).
template <typename T>
WeakReferentPtr<T> MakeWeakReference(T* object) {
  return WeakReferentPtr<T>(object);
}

// A counted reference to the referent of `weak`, or null when `weak` is null
// or its referent is gone.
template <typename T>
ReferentPtr<T> LockWeakReference(const WeakReferentPtr<T>& weak) {
  return weak.Acquire();
}

}  // namespace orvo::base

#endif  // KEST_NET_BASE_WEAK_REFERENT_H_
