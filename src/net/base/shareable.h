// Shareable, the intrusive reference-counted base of the network stack's
// objects, and ReferentPtr, the counted reference that holds one.
#ifndef KEST_NET_BASE_SHAREABLE_H_
#define KEST_NET_BASE_SHAREABLE_H_

#include <atomic>
#include <cstdint>
#include <utility>

namespace orvo::base {

// An object whose lifetime is its count of counted references. The count
// starts at 0; the holder that brings it back to 0 calls OnZeroRefCount,
// which deletes the object unless a subclass (WeakReferent) does more first.
class Shareable {
 public:
  Shareable(const Shareable&) = delete;
  Shareable& operator=(const Shareable&) = delete;

  int32_t GetRefCount() const { return ref_count_.load(std::memory_order_acquire); }

  // Takes one counted reference.
  void IncrementRefCount() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }

  // Drops one counted reference; the last one runs OnZeroRefCount.
  void DecrementRefCount() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const_cast<Shareable*>(this)->OnZeroRefCount();
    }
  }

 protected:
  Shareable() = default;
  virtual ~Shareable() = default;
  virtual void OnZeroRefCount() { delete this; }

 private:
  friend class WeakReferent;
  mutable std::atomic<int32_t> ref_count_{0};
};

// A counted reference to a T (a Shareable). Copies add 1, destruction and
// reset drop 1; null is an empty reference.
template <typename T>
class ReferentPtr {
 public:
  ReferentPtr() = default;
  ReferentPtr(std::nullptr_t) {}  // NOLINT: null converts implicitly.
  // Takes a new counted reference to `object`, which may be null.
  explicit ReferentPtr(T* object) : object_(object) { Add(); }
  ReferentPtr(const ReferentPtr& other) : object_(other.object_) { Add(); }
  ReferentPtr(ReferentPtr&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)) {}
  template <typename U>
  ReferentPtr(const ReferentPtr<U>& other)  // NOLINT: upcasts implicitly.
      : object_(other.Get()) {
    Add();
  }
  template <typename U>
  ReferentPtr(ReferentPtr<U>&& other)  // NOLINT: upcasts implicitly.
      : object_(other.Release()) {}
  ~ReferentPtr() { Drop(); }

  ReferentPtr& operator=(ReferentPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* Get() const { return object_; }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Drops the reference (if any) and becomes null.
  void Reset() { ReferentPtr().swap(*this); }
  void reset() { Reset(); }
  void Reset(T* object) { ReferentPtr(object).swap(*this); }

  // Gives up the reference without dropping it; the caller now owns it.
  T* Release() { return std::exchange(object_, nullptr); }

  void swap(ReferentPtr& other) noexcept { std::swap(object_, other.object_); }

  friend bool operator==(const ReferentPtr& a, const ReferentPtr& b) {
    return a.object_ == b.object_;
  }
  friend bool operator==(const ReferentPtr& a, std::nullptr_t) {
    return a.object_ == nullptr;
  }

 private:
  void Add() {
    if (object_ != nullptr) object_->IncrementRefCount();
  }
  void Drop() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->DecrementRefCount();
  }

  T* object_ = nullptr;
};

}  // namespace orvo::base

#endif  // KEST_NET_BASE_SHAREABLE_H_
