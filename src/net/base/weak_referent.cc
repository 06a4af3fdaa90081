// Weak references through a proxy that the referent detaches when its count
// reaches 0.
#include "net/base/weak_referent.h"

#include "net/base/logging.h"

namespace orvo::base {

ReferentPtr<WeakReferent> WeakReferent::Proxy::Lock() {
  ReferentPtr<WeakReferent> result;
  SpinLockGuard guard(&lock_);
  if (referent_ != nullptr) {
    // The probe: a count of 0 before it means the referent is already being
    // destroyed and must not be revived.
    if (referent_->ref_count_.fetch_add(1, std::memory_order_acq_rel) != 0) {
      result = ReferentPtr<WeakReferent>(referent_);
    }
    // Dropped without DecrementRefCount: the probe must never run
    // OnZeroRefCount, which the real last holder runs (or already runs).
    referent_->ref_count_.fetch_sub(1, std::memory_order_acq_rel);
  }
  return result;
}

void WeakReferent::Proxy::Detach() {
  SpinLockGuard guard(&lock_);
  referent_ = nullptr;
}

WeakReferent::~WeakReferent() {
  // A referent deleted without reaching a count of 0 still frees its proxy.
  if (Proxy* proxy = proxy_.exchange(nullptr)) {
    proxy->Detach();
    proxy->DecrementRefCount();
  }
}

void WeakReferent::OnZeroRefCount() {
  if (Proxy* proxy = proxy_.exchange(nullptr, std::memory_order_acq_rel)) {
    proxy->Detach();
    proxy->DecrementRefCount();
  }
  delete this;
}

ReferentPtr<WeakReferent::Proxy> MakeWeakProxy(WeakReferent* object) {
  if (object == nullptr) return ReferentPtr<WeakReferent::Proxy>();
  ReferentPtr<WeakReferent> holder;
  if (object->GetRefCount() == 0) {
    ORVO_LOG(ERROR)
        << "Input pointer was not owned by a ReferentPtr and will be deleted";
    holder = ReferentPtr<WeakReferent>(object);
  }
  WeakReferent::Proxy* proxy =
      object->proxy_.load(std::memory_order_acquire);
  if (proxy == nullptr) {
    auto* made = new WeakReferent::Proxy(object);
    made->IncrementRefCount();  // The referent's reference.
    WeakReferent::Proxy* expected = nullptr;
    if (object->proxy_.compare_exchange_strong(expected, made,
                                               std::memory_order_acq_rel)) {
      proxy = made;
    } else {
      made->DecrementRefCount();
      proxy = expected;
    }
  }
  return ReferentPtr<WeakReferent::Proxy>(proxy);
}

}  // namespace orvo::base
