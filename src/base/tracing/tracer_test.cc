// Tests of tracers, trace contexts, the start-up state and the
// synchronisation hooks.
#include "base/tracing/tracer.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "absl/flags/reflection.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/tracing/address_mask.h"
#include "base/tracing/context.h"
#include "base/tracing/sync_hooks.h"
#include "base/tracing/sync_object_kind.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace murvo {
namespace {

// Checks a tracer's lifetime and the routing of events to the calling thread's current tracer. A
// recording subclass keeps the synchronisation reports under its own mutex and, on completion,
// copies its final state into a Completion that the test owns, because the tracer is deleted right
// afterwards. TracerRef drops the creator's reference at the end of its scope, so a
// ScopedTraceContext declared after it is gone before the tracer is.
struct SyncReport {
  SyncEvent event;
  uintptr_t masked_address;
  SyncObjectKind kind;
};

// What a tracer saw when its completion ran.
struct Completion {
  bool ran = false;
  Tracer* thread_tracer = nullptr;
  std::optional<absl::Time> first_activity;
  std::optional<absl::Time> latest_activity;
};

class RecordingTracer : public Tracer {
 public:
  explicit RecordingTracer(Completion* completion = nullptr)
      : completion_(completion) {}

  // Returns a copy, so the caller can walk the reports without holding the lock.
  std::vector<SyncReport> reports() const {
    absl::MutexLock lock(&mu_);
    return reports_;
  }

 protected:
  void OnSynchronizationEvent(SyncEvent event, uintptr_t masked_address,
                              SyncObjectKind kind) override {
    // If abseil reports an event for this mutex from inside a hook, the in_hook flag in
    // ReportSynchronizationEvent drops it, so recording cannot recurse.
    absl::MutexLock lock(&mu_);
    reports_.push_back({event, masked_address, kind});
  }
  void OnComplete() override {
    if (completion_ == nullptr) return;
    *completion_ = {true, CurrentThreadTracer(), first_activity(),
                    latest_activity()};
  }

 private:
  // Not owned, may be null, and must outlive the tracer, which writes to it during its last Unref.
  Completion* const completion_;
  mutable absl::Mutex mu_;
  std::vector<SyncReport> reports_ ABSL_GUARDED_BY(mu_);
};

// Drops the creator's reference, which deletes the tracer.
struct Unref {
  // Goes through the count because a plain delete would find the creator's reference still held
  // and be fatal.
  void operator()(Tracer* tracer) const { tracer->Unref(); }
};
using TracerRef = std::unique_ptr<RecordingTracer, Unref>;

TEST(TracingStartUpTest, ProcessStateAndFlags) {
  EXPECT_EQ(GetProcessContext().deadline, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(GetProcessContext().tracer, nullptr);
  // A thread outside any context has a null tracer, not the default one, and the synchronisation
  // hooks report nothing there.
  EXPECT_EQ(CurrentThreadTracer(), nullptr);
  EXPECT_NE(DefaultTracer(), nullptr);
  EXPECT_EQ(DefaultTracer(), DefaultTracer());

  const absl::CommandLineFlag* harden =
      absl::FindCommandLineFlag("harden_with_context");
  // Stops the test here if the flag is not registered, since the next lines dereference the
  // pointer.
  ASSERT_NE(harden, nullptr);
  EXPECT_EQ(harden->DefaultValue(), "true");
  EXPECT_EQ(harden->Help(), "Harden WithContext against invalid use cases");
  const absl::CommandLineFlag* refcounts =
      absl::FindCommandLineFlag("tracer_debug_refcounts");
  ASSERT_NE(refcounts, nullptr);
  EXPECT_EQ(refcounts->DefaultValue(), "false");
}

TEST(AddressMaskTest, StableAndNeverRaw) {
  int object = 0;
  EXPECT_EQ(MaskAddress(&object), MaskAddress(&object));
  EXPECT_NE(MaskAddress(&object), reinterpret_cast<uintptr_t>(&object));
  // The pointer one past the object is valid to form and is never dereferenced.
  EXPECT_NE(MaskAddress(&object), MaskAddress(&object + 1));
}

TEST(ScopedTraceContextTest, NestsAndRestoresPerThread) {
  Tracer* const outer = DefaultTracer();
  TracerRef inner(new RecordingTracer);
  {
    ScopedTraceContext a(outer);
    EXPECT_EQ(CurrentThreadTracer(), outer);
    {
      ScopedTraceContext b(inner.get());
      EXPECT_EQ(CurrentThreadTracer(), inner.get());
      // The new thread starts without a context even while this thread is two levels deep.
      std::thread([] { EXPECT_EQ(CurrentThreadTracer(), nullptr); }).join();
    }
    EXPECT_EQ(CurrentThreadTracer(), outer);
  }
  EXPECT_EQ(CurrentThreadTracer(), nullptr);
}

TEST(TracerTest, LastUnrefCompletesUnderTheNoopTracerAndRecordsTheEnd) {
  Completion completion;
  auto* tracer = new RecordingTracer(&completion);
  tracer->Ref();
  EXPECT_EQ(tracer->refcount(), 2);
  tracer->StartSpan("span");
  // Copied now, because the last Unref deletes the tracer and only the Completion can be read
  // after that.
  const absl::Time started = *tracer->first_activity();

  // A second tracer is made current so that three states can be told apart: this one before, the
  // default one during completion, and this one again after.
  TracerRef current(new RecordingTracer);
  ScopedTraceContext context(current.get());
  tracer->Unref();
  EXPECT_FALSE(completion.ran);
  EXPECT_EQ(tracer->refcount(), 1);
  tracer->Unref();  // completes and deletes it
  EXPECT_TRUE(completion.ran);
  EXPECT_EQ(completion.thread_tracer, DefaultTracer());
  EXPECT_EQ(completion.first_activity, started);
  // Not strictly greater, since two clock readings may be equal.
  EXPECT_GE(completion.latest_activity, started);
  EXPECT_EQ(CurrentThreadTracer(), current.get());  // restored
}

TEST(TracerTest, ATraceThatNeverStartedRecordsNoEnd) {
  Completion completion;
  (new RecordingTracer(&completion))->Unref();
  EXPECT_TRUE(completion.ran);
  // The first activity was still 0 at the last Unref, so the end stamp was skipped and both times
  // stay empty.
  EXPECT_EQ(completion.first_activity, std::nullopt);
  EXPECT_EQ(completion.latest_activity, std::nullopt);
}

TEST(TracerDeathTest, DeletingAReferencedTracerIsFatal) {
  // A new tracer has a count of 1, so the check in ~Tracer fails. The statement runs in a child
  // process, which leaves this one alive.
  EXPECT_DEATH(
      {
        auto* tracer = new RecordingTracer;
        delete tracer;
      },
      "Deleting a Tracer with a non-zero refcount");
}

TEST(SyncObjectKindTest, Names) {
  EXPECT_EQ(SyncObjectKindName(SyncObjectKind::kBlockingCounter),
            "absl::BlockingCounter");
  EXPECT_EQ(SyncObjectKindName(SyncObjectKind::kNotification),
            "absl::Notification");
  EXPECT_EQ(SyncObjectKindName(SyncObjectKind::kUnknown), "absl::Unknown");
}

TEST(SyncHooksTest, ReportOnlyToAThreadWithATracer) {
  TracerRef tracer(new RecordingTracer);
  absl::Mutex mu;
  absl::CondVar cv;
  bool waiting = false;
  // The waiter has no tracer: its wait is not reported anywhere.
  std::thread waiter([&] {
    absl::MutexLock lock(&mu);
    waiting = true;
    cv.Wait(&mu);
  });
  {
    ScopedTraceContext context(tracer.get());
    absl::MutexLock lock(&mu);
    // Await releases the mutex while it waits and holds it again on return. Without it the signal
    // could come before the waiter is queued and be lost, and the join below would hang.
    mu.Await(absl::Condition(&waiting));
    // The waiter released `mu` inside Wait, so it is queued on `cv`.
    cv.Signal();
    // A zero timeout still enters the wait and is reported, but returns without needing a signal.
    cv.WaitWithTimeout(&mu, absl::ZeroDuration());
  }
  waiter.join();
  {
    absl::MutexLock lock(&mu);
    // The same call with no current tracer must add nothing, or the list below would end in a
    // second kWait.
    cv.WaitWithTimeout(&mu, absl::ZeroDuration());  // outside the context
  }

  const std::vector<SyncReport> reports = tracer->reports();
  const uintptr_t masked_cv = MaskAddress(&cv);
  std::vector<SyncEvent> cv_events;
  for (const SyncReport& r : reports) {
    EXPECT_EQ(r.kind, SyncObjectKind::kUnknown);
    // The mutex may add reports of its own under another address, and their number depends on
    // timing, so only those of the condition variable are compared in order.
    if (r.masked_address == masked_cv) cv_events.push_back(r.event);
  }
  EXPECT_THAT(cv_events,
              ::testing::ElementsAre(SyncEvent::kSignal, SyncEvent::kWait));
}

}  // namespace
}  // namespace murvo
