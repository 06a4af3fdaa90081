// Tests of counted references and weak references.
#include "net/base/weak_referent.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace orvo::base {
namespace {

// Counts live instances so tests can see deletions.
class Watched : public WeakReferent {
 public:
  explicit Watched(std::atomic<int>* live) : live_(live) { live_->fetch_add(1); }
  ~Watched() override { live_->fetch_sub(1); }

 private:
  // Not owned: each test declares its counter before the references, so that it outlives every
  // Watched that decrements it.
  std::atomic<int>* const live_;
};

TEST(WeakReferenceTest, LockingALiveObjectAddsOneReference) {
  std::atomic<int> live{0};
  ReferentPtr<Watched> object(new Watched(&live));
  WeakReferentPtr<Watched> weak = MakeWeakReference(object);
  EXPECT_EQ(object->GetRefCount(), 1);  // The weak reference holds none.
  ReferentPtr<Watched> locked = LockWeakReference(weak);
  EXPECT_EQ(locked.Get(), object.Get());
  // One count is for object and one for locked; the probe count that Lock adds has been taken back
  // by now.
  EXPECT_EQ(object->GetRefCount(), 2);
  // Later weak references share the one proxy.
  EXPECT_EQ(MakeWeakReference(object).proxy().Get(), weak.proxy().Get());
}

TEST(WeakReferenceTest, DeadAfterTheLastCountedReference) {
  std::atomic<int> live{0};
  ReferentPtr<Watched> object(new Watched(&live));
  WeakReferentPtr<Watched> weak = MakeWeakReference(object);
  WeakReferentPtr<Watched> copy = weak;
  ReferentPtr<WeakReferent::Proxy> proxy = weak.proxy();
  EXPECT_EQ(proxy->GetRefCount(), 4);  // Referent, two weak, this test.
  // The last count goes here, so OnZeroRefCount detaches the proxy, drops the referent's reference
  // to it and deletes the object before Reset returns.
  object.Reset();
  EXPECT_EQ(live.load(), 0);
  EXPECT_EQ(LockWeakReference(weak), nullptr);
  EXPECT_EQ(LockWeakReference(copy), nullptr);
  EXPECT_EQ(proxy->GetRefCount(), 3);  // The referent let go of it.
}

TEST(WeakReferenceTest, NullAndUnownedInputs) {
  EXPECT_TRUE(MakeWeakReference(ReferentPtr<Watched>()).IsNull());
  EXPECT_EQ(LockWeakReference(WeakReferentPtr<Watched>()), nullptr);

  std::atomic<int> live{0};
  testing::internal::CaptureStderr();
  // The new object has a count of 0, so MakeWeakProxy logs it and takes a temporary reference
  // whose release deletes it. The returned weak reference still holds a proxy, but a detached one.
  WeakReferentPtr<Watched> weak = MakeWeakReference(new Watched(&live));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "ERROR [" ),
            std::string::npos);
  EXPECT_EQ(live.load(), 0);  // Deleted at once.
  EXPECT_EQ(LockWeakReference(weak), nullptr);
}

TEST(WeakReferenceTest, RacingFirstWeakReferencesMakeOneProxy) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> live{0};
    ReferentPtr<Watched> object(new Watched(&live));
    // Sized up front so that each thread assigns only its own element and the vector never
    // reallocates.
    std::vector<WeakReferentPtr<Watched>> weak(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] { weak[t] = MakeWeakReference(object); });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 1; t < 4; ++t) {
      ASSERT_EQ(weak[t].proxy().Get(), weak[0].proxy().Get());
    }
    // One reference from the object and four from the weak references; a thread that lost the race
    // dropped its own proxy and took the winner's.
    EXPECT_EQ(weak[0].proxy()->GetRefCount(), 5);
  }
}

TEST(WeakReferenceTest, LockingRacesDestructionSafely) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> live{0};
    ReferentPtr<Watched> object(new Watched(&live));
    WeakReferentPtr<Watched> weak = MakeWeakReference(object);
    std::atomic<bool> saw_dead{false};
    std::thread locker([&] {
      // Each successful lock keeps the object alive while it is held.
      while (true) {
        ReferentPtr<Watched> locked = LockWeakReference(weak);
        if (locked == nullptr) break;
        EXPECT_EQ(live.load(), 1);
      }
      saw_dead = true;
    });
    object.Reset();
    // When the locker holds a reference during Reset, its release of that reference is what
    // deletes the object, so live is certain to be 0 only after the join.
    locker.join();
    EXPECT_TRUE(saw_dead.load());
    EXPECT_EQ(live.load(), 0);
  }
}

}  // namespace
}  // namespace orvo::base
