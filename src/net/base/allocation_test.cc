// Tests of allocators, Allocatable, singletons with static deleters and
// thread-local objects.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/base/allocatable.h"
#include "net/base/allocation_manager.h"
#include "net/base/static_deleter.h"
#include "net/base/thread_local_object.h"

namespace orvo::base {
namespace {

using ::testing::ElementsAre;

// Records what passes through it.
class RecordingTracker : public AllocationTracker {
 public:
  // Sums the requested sizes rather than counting calls, so a test can compare the total with a
  // sizeof.
  void TrackAllocation(const Allocator&, size_t size, const void*) override {
    allocated += size;
  }
  void TrackDeallocation(const Allocator&, const void*) override { ++freed; }
  size_t allocated = 0;
  int freed = 0;
};

// Adds nothing to the malloc allocator; a separate instance lets tests tell it by address from the
// manager's own.
class TrackedAllocator : public AllocationManager::MallocAllocator {};

class Object : public Allocatable {
 public:
  char payload[40] = {};
};

class Holder : public Allocatable {
 public:
  Object member;
};

TEST(AllocationManagerTest, EveryLifetimeUsesTheMallocAllocator) {
  AllocationManager* manager = GetAllocationManager();
  EXPECT_EQ(manager, GetAllocationManager());
  EXPECT_EQ(manager->GetDefaultAllocationLifetime(), kMediumTerm);
  for (AllocationLifetime lifetime : {kShortTerm, kMediumTerm, kLongTerm}) {
    EXPECT_EQ(manager->GetDefaultAllocatorForLifetime(lifetime),
              manager->GetMallocAllocator());
  }
}

TEST(AllocatableTest, AllocatingNewRemembersTheAllocator) {
  AllocatorPtr allocator(new TrackedAllocator);
  ReferentPtr<RecordingTracker> tracker(new RecordingTracker);
  // The tracker has to be in place before the new below, or that allocation would go unrecorded.
  allocator->SetTracker(tracker);
  auto* holder = new (allocator) Holder;
  EXPECT_EQ(holder->GetAllocator(), allocator);
  // A member lies inside the block but has none of its own.
  EXPECT_EQ(holder->member.GetAllocator(), nullptr);
  // The member is part of the holder's block, so a single request of exactly sizeof(Holder) is
  // recorded.
  EXPECT_EQ(tracker->allocated, sizeof(Holder));
  // One reference is the local pointer and the other is the holder's; the member, having no
  // allocator, adds none.
  EXPECT_EQ(allocator->GetRefCount(), 2);
  delete holder;
  EXPECT_EQ(tracker->freed, 1);
  EXPECT_EQ(allocator->GetRefCount(), 1);

  auto* plain = new Object;
  EXPECT_EQ(plain->GetAllocator(), GetAllocationManager()->GetDefaultAllocator());
  delete plain;
}

TEST(AllocatableTest, StackObjectsTakeThePlacementAllocator) {
  {
    // Relies on this thread having no placement allocator yet, which is why the test clears its
    // own at the end.
    Object without;
    EXPECT_EQ(without.GetAllocator(), nullptr);
  }
  AllocatorPtr allocator(new TrackedAllocator);
  Allocatable::SetPlacementAllocator(allocator);
  {
    // The inner scope destroys this object, and with it its reference, before the count is checked
    // below.
    Object with;
    EXPECT_EQ(with.GetAllocator(), allocator);
  }
  // Clearing drops the thread's reference, leaving only the local one, and keeps the setting from
  // leaking into later tests on this thread.
  Allocatable::SetPlacementAllocator(AllocatorPtr());
  EXPECT_EQ(allocator->GetRefCount(), 1);
}

// Counts its deletions in order.
struct Named {
  Named(std::vector<std::string>* log, std::string name)
      : log(log), name(std::move(name)) {}
  ~Named() { log->push_back(name); }
  std::vector<std::string>* log;
  std::string name;
};

TEST(StaticDeleterTest, DeletesInReverseOrderOfRegistration) {
  // Declared before the registry because the destructors of the registered objects still append to
  // it.
  std::vector<std::string> deleted;
  ReferentPtr<StaticDeleterDeleter> registry(new StaticDeleterDeleter);
  registry->AddStaticDeleter("first*", new Named(&deleted, "first"));
  registry->AddStaticDeleter("second*", new Named(&deleted, "second"));
  EXPECT_THAT(registry->GetInstanceNames(), ElementsAre("first*", "second*"));
  // Dropping this reference destroys the registry, which deletes its instances, last registered
  // first.
  registry.Reset();
  EXPECT_THAT(deleted, ElementsAre("second", "first"));
}

TEST(StaticDeleterTest, ProcessRegistryHoldsTheWriterFirst) {
  // Makes sure the manager is registered even when this test runs alone; otherwise the count below
  // could be 0.
  GetAllocationManager();
  std::vector<std::string> names =
      StaticDeleterDeleter::GetInstance()->GetInstanceNames();
  ASSERT_FALSE(names.empty());
  // First registered means last deleted, so the writer outlives the singletons registered after
  // it.
  EXPECT_EQ(names.front(), "port::LogEntryWriter*");
  EXPECT_EQ(std::count(names.begin(), names.end(), "AllocationManager*"), 1);
}

struct Counter {
  int value = 0;
};

TEST(SingletonTest, RacingThreadsGetOneRegisteredInstance) {
  std::atomic<Counter*> slot{nullptr};
  std::vector<Counter*> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own element, so the vector needs no lock.
    threads.emplace_back([&, t] {
      seen[t] = GetOrMakeSingleton<Counter>(slot, "Counter*",
                                            [] { return new Counter; });
    });
  }
  for (auto& thread : threads) thread.join();
  for (Counter* counter : seen) EXPECT_EQ(counter, slot.load());
  std::vector<std::string> names =
      StaticDeleterDeleter::GetInstance()->GetInstanceNames();
  // A single entry shows that a thread losing the race leaves no second instance in the registry.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Counter*"), 1);
}

TEST(ThreadLocalObjectTest, OneInstancePerThread) {
  ThreadLocalObject<Counter> object;
  Counter* mine = object.Get();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(object.Get(), mine);
  Counter* theirs = nullptr;
  // Joining in the same statement guarantees that the pointer is set before it is read. Afterwards
  // it is only compared, never dereferenced.
  std::thread([&] { theirs = object.Get(); }).join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
}

TEST(ThreadLocalKeyTest, InvalidKeyIsRefused) {
  // The test's own address serves merely as a convenient non-null value.
  EXPECT_FALSE(SetThreadLocalValue(kInvalidThreadLocalStorageKey, this));
  EXPECT_EQ(GetThreadLocalValue(kInvalidThreadLocalStorageKey), nullptr);
  EXPECT_FALSE(DeleteThreadLocalKey(kInvalidThreadLocalStorageKey));
  const ThreadLocalStorageKey key = CreateThreadLocalKey();
  ASSERT_NE(key, kInvalidThreadLocalStorageKey);
  EXPECT_TRUE(SetThreadLocalValue(key, this));
  EXPECT_EQ(GetThreadLocalValue(key), this);
  EXPECT_TRUE(DeleteThreadLocalKey(key));
  // The key is already gone, so the second deletion must return false and write exactly this one
  // line; capture starts here to isolate it.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(DeleteThreadLocalKey(key));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "***ORVO error: Unable to delete thread-local storage key: 87\n");
}

}  // namespace
}  // namespace orvo::base
