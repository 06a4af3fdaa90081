// The desktop recorder on a simulated clock with a recording transport: its
// periodic and final exports, the export on a changed token list, the
// per-code limit across batches, shutdown with a slow or hung export, and
// the debug transport.
#include "metrics/recorder/desktop_metrics_recorder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "base/time/simulated_clock.h"
#include "gtest/gtest.h"
#include "metrics/recorder/debug_transport.h"
#include "metrics/transport/export_context.h"
#include "metrics/transport/transport_interface.h"

namespace kest::desktop::libraries::metricsrecorder {
namespace {

using games::metricsrecorder::ExportContext;
using games::metricsrecorder::TransportInterface;

// A simulated clock that also counts the waits begun in it, so that a test
// knows when the export thread has come back to its wait.
class CountingClock : public tarno::util::SimulatedClock {
 public:
  // Counts the wait before it begins, and lets go of count_mu_ first; held through the wait, it
  // would block the two readers below.
  bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                         absl::Time deadline) override {
    {
      absl::MutexLock lock(&count_mu_);
      ++awaits_;
    }
    return SimulatedClock::AwaitWithDeadline(mu, cond, deadline);
  }
  // `n` is a total since the clock was made, not a number of further waits, and the waits of
  // Shutdown count too.
  void WaitForAwaits(int n) {
    absl::MutexLock lock(&count_mu_);
    auto enough = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(count_mu_) {
      return awaits_ >= n;
    };
    count_mu_.Await(absl::Condition(&enough));
  }
  int awaits() {
    absl::MutexLock lock(&count_mu_);
    return awaits_;
  }

 private:
  absl::Mutex count_mu_;
  int awaits_ ABSL_GUARDED_BY(count_mu_) = 0;
};

struct ReceivedExport {
  DesktopServicesRecordBatch batch;
  ExportContext context;
  bool forced = false;
  // The thread that called the transport, which tells the export thread's work from the caller's.
  std::thread::id thread;
};

// What the recorder exported, shared with the test after the recorder took
// the transport. An optional gate holds Export until the test opens it.
class ExportLog {
 public:
  void Add(ReceivedExport received) {
    absl::MutexLock lock(&mu_);
    exports_.push_back(std::move(received));
  }
  // Returns a copy, so a test can look through it while the export thread adds more.
  std::vector<ReceivedExport> exports() {
    absl::MutexLock lock(&mu_);
    return exports_;
  }
  // Counts from 1, so `n` must not be 0: WaitFor(2) returns exports_[1]. Returns at once if that
  // many have already arrived.
  ReceivedExport WaitFor(size_t n) {
    absl::MutexLock lock(&mu_);
    auto arrived = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return exports_.size() >= n;
    };
    mu_.Await(absl::Condition(&arrived));
    return exports_[n - 1];
  }

  // Not guarded by mu_, so a test sets it before the export thread starts.
  absl::Notification* gate = nullptr;
  // Notified when a periodic export first reaches the gate.
  absl::Notification entered;

 private:
  absl::Mutex mu_;
  std::vector<ReceivedExport> exports_ ABSL_GUARDED_BY(mu_);
};

class RecordingTransport : public TransportInterface {
 public:
  explicit RecordingTransport(ExportLog* log) : log_(log) {}
  absl::Status Export(absl::string_view bytes,
                      ExportContext&& context) override {
    return Receive(bytes, std::move(context), false);
  }
  absl::Status ForceExport(absl::string_view bytes,
                           ExportContext&& context) override {
    return Receive(bytes, std::move(context), true);
  }

 private:
  absl::Status Receive(absl::string_view bytes, ExportContext context,
                       bool forced) {
    // Forced exports pass by the gate, so the final export is never held up.
    if (!forced && log_->gate != nullptr) {
      // A Notification may be notified only once, and later periodic exports come through here as
      // well.
      if (!log_->entered.HasBeenNotified()) log_->entered.Notify();
      log_->gate->WaitForNotification();
    }
    ReceivedExport received;
    EXPECT_TRUE(received.batch.ParseFromString(std::string(bytes)));
    received.context = std::move(context);
    received.forced = forced;
    received.thread = std::this_thread::get_id();
    // Added after the gate, so an export that still hangs is not in the log.
    log_->Add(std::move(received));
    return absl::OkStatus();
  }
  ExportLog* log_;
};

std::vector<int64_t> Codes(const DesktopServicesRecordBatch& batch) {
  std::vector<int64_t> codes;
  for (const auto& record : batch.records()) codes.push_back(record.event_code());
  return codes;
}

class DesktopRecorderTest : public ::testing::Test {
 protected:
  // A recorder on the simulated clock, exporting into `log_`; the export
  // thread runs when `start`.
  void MakeRecorder(bool start) {
    recorder_ = std::make_unique<MetricsRecorder>(
        kDesktopServicesLogSource,
        [this] {
          // completed_ is notified last, so a test that has waited for it can read the other two
          // without a lock.
          completion_thread_ = std::this_thread::get_id();
          ++completions_;
          completed_.Notify();
        },
        &clock_, &clock_);
    // Takes the place of the debug transport before any thread could export through it.
    recorder_->SetTransport(std::make_unique<RecordingTransport>(&log_));
    if (start) recorder_->StartBackgroundExport();
  }

  // Lets one export period pass once the export thread waits.
  void PassPeriod() {
    // If time moved before the thread waited, the thread would compute its deadline from the later
    // time and no export would come.
    clock_.WaitForWaiters(1);
    clock_.AdvanceTime(kExportInterval);
  }

  void TearDown() override {
    if (log_.gate != nullptr && !log_.gate->HasBeenNotified()) {
      log_.gate->Notify();
    }
    // The completion writes members declared after recorder_, which would be destroyed before it;
    // ending the recorder here keeps them alive until the callback has run.
    recorder_.reset();
  }

  CountingClock clock_;
  ExportLog log_;
  std::unique_ptr<MetricsRecorder> recorder_;
  absl::Notification completed_;
  std::thread::id completion_thread_;
  int completions_ = 0;
};

TEST_F(DesktopRecorderTest, ExportsEveryPeriodAndOnceMoreAtShutdown) {
  MakeRecorder(/*start=*/true);
  clock_.WaitForWaiters(1);
  // Stops at 59 seconds, short of the deadline at 60; the next advance of 1 second reaches it
  // exactly.
  clock_.AdvanceTime(kExportInterval - absl::Seconds(1));
  EXPECT_TRUE(log_.exports().empty());
  clock_.AdvanceTime(absl::Seconds(1));

  const ReceivedExport first = log_.WaitFor(1);
  // Code 1 comes from the constructor and code 2 from the start of the export thread.
  EXPECT_EQ(Codes(first.batch), (std::vector<int64_t>{1, 2}));
  EXPECT_FALSE(first.forced);
  EXPECT_EQ(first.batch.session_info().session_id().size(), 36u);
  // The time of the event, not of the export: the record was queued at the simulated clock's
  // start, 60 seconds before it was sent.
  EXPECT_EQ(first.batch.records(0).event_client_time_usec(), 0);

  RecordDetails details;
  details.set_metric_value(7);
  recorder_->AddInstantEvent(100, details);
  PassPeriod();
  const ReceivedExport second = log_.WaitFor(2);
  EXPECT_EQ(Codes(second.batch), (std::vector<int64_t>{100}));
  EXPECT_EQ(second.batch.records(0).event_details().metric_value(), 7);
  // A periodic export does not begin a new session.
  EXPECT_EQ(second.batch.session_info().session_id(),
            first.batch.session_info().session_id());

  // A period with nothing queued calls no transport.
  clock_.WaitForWaiters(1);
  // Read while the export thread waits, so its next wait is number awaits + 1. Reaching that count
  // proves the thread has been through ExportEvents and come back, which makes the unchanged log
  // meaningful.
  const int awaits = clock_.awaits();
  clock_.AdvanceTime(kExportInterval);
  clock_.WaitForAwaits(awaits + 1);
  EXPECT_EQ(log_.exports().size(), 2u);

  recorder_->AddInstantEvent(101);
  recorder_->Shutdown();
  // The repeated call queues no second code 3 and brings no second completion, as the checks below
  // show.
  recorder_->Shutdown();
  completed_.WaitForNotification();
  recorder_.reset();  // joins the export thread
  const std::vector<ReceivedExport> all = log_.exports();
  ASSERT_EQ(all.size(), 3u);
  // The last export goes through ForceExport, the periodic ones through Export.
  EXPECT_TRUE(all[2].forced);
  EXPECT_EQ(Codes(all[2].batch), (std::vector<int64_t>{101, 3}));
  EXPECT_EQ(completions_, 1);
  EXPECT_EQ(completion_thread_, all[2].thread);
  EXPECT_NE(completion_thread_, std::this_thread::get_id());
}

TEST_F(DesktopRecorderTest, ShutdownBeforeAnyPeriodExportsOnlyTheFinalBatch) {
  MakeRecorder(/*start=*/true);
  // The thread may or may not have reached its wait by now. Either way it finds stop_ set without
  // a timeout and goes straight to the final export.
  recorder_->Shutdown();
  completed_.WaitForNotification();
  const std::vector<ReceivedExport> all = log_.exports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].forced);
  EXPECT_EQ(Codes(all[0].batch), (std::vector<int64_t>{1, 2, 3}));

  // Added after the final export: nothing exports it any more.
  recorder_->AddInstantEvent(200);
  // The destructor's own Shutdown does nothing the second time, so code 200 stays queued.
  recorder_.reset();
  EXPECT_EQ(log_.exports().size(), 1u);
}

TEST_F(DesktopRecorderTest, OnlyAChangedTokenListExportsOnTheCallersThread) {
  // With no export thread, whatever reaches the log was exported by the calls below.
  MakeRecorder(/*start=*/false);
  recorder_->SetExperimentTokens({"a"});
  ASSERT_EQ(log_.exports().size(), 1u);
  const ReceivedExport first = log_.exports()[0];
  EXPECT_EQ(Codes(first.batch), (std::vector<int64_t>{1}));
  // The records queued so far go out under the tokens in force when they were added, which is
  // none; "a" applies from here on.
  EXPECT_TRUE(first.context.experiment_tokens.empty());
  EXPECT_EQ(first.thread, std::this_thread::get_id());

  recorder_->AddInstantEvent(7);
  // The same list again exports nothing, so code 7 stays queued for the next change.
  recorder_->SetExperimentTokens({"a"});
  EXPECT_EQ(log_.exports().size(), 1u);

  recorder_->SetMirrowaxCookie("");
  // Setting the ids does not export by itself; they show up in the context of the export that the
  // new token list causes.
  recorder_->SetExtraExperimentIds({5, 6});
  recorder_->SetExperimentTokens({"b"});
  ASSERT_EQ(log_.exports().size(), 2u);
  const ReceivedExport second = log_.exports()[1];
  EXPECT_EQ(Codes(second.batch), (std::vector<int64_t>{7}));
  // Still "a": the export happens before "b" takes effect.
  EXPECT_EQ(second.context.experiment_tokens, std::vector<std::string>{"a"});
  EXPECT_EQ(second.context.extra_experiment_ids, (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(second.context.mirrowax_cookie, std::optional<std::string>(""));
}

TEST_F(DesktopRecorderTest, RateLimitCountsEachBatchAfresh) {
  MakeRecorder(/*start=*/true);
  // One more than the limit of 30.
  for (int i = 0; i < 31; ++i) recorder_->AddInstantEvent(50);
  PassPeriod();
  const ReceivedExport first = log_.WaitFor(1);
  // Codes 1 and 2 have counts of their own and take nothing from the 30 of code 50.
  EXPECT_EQ(first.batch.records_size(), 2 + 30);

  for (int i = 0; i < 31; ++i) recorder_->AddInstantEvent(50);
  PassPeriod();
  const ReceivedExport second = log_.WaitFor(2);
  // Without a fresh count, no record of code 50 would get through. The report of the first batch's
  // drop belongs to this batch but is a high-frequency item, so no code 4 appears.
  EXPECT_EQ(Codes(second.batch), std::vector<int64_t>(30, 50));
}

TEST_F(DesktopRecorderTest, ShutdownWaitsForAPeriodicExportUnderWay) {
  absl::Notification gate;
  log_.gate = &gate;
  MakeRecorder(/*start=*/true);
  PassPeriod();
  // From here on exporting_ is true, as the thread sets it before it calls the transport.
  log_.entered.WaitForNotification();

  absl::Notification returned;
  std::thread shutdown([&] {
    recorder_->Shutdown();
    returned.Notify();
  });
  // The export thread is held at the gate, not on the clock, so this one waiter can only be
  // Shutdown.
  clock_.WaitForWaiters(1);  // Shutdown waits for the export's end
  EXPECT_FALSE(returned.HasBeenNotified());
  gate.Notify();
  // The clock has not moved since Shutdown began to wait, so it is the end of the export that lets
  // it return, not the limit.
  returned.WaitForNotification();
  shutdown.join();
  completed_.WaitForNotification();
  // The periodic export and the final one.
  EXPECT_EQ(log_.exports().size(), 2u);
}

TEST_F(DesktopRecorderTest, ShutdownDuringAHungExportReturnsAtItsLimit) {
  absl::Notification gate;
  log_.gate = &gate;
  MakeRecorder(/*start=*/true);
  PassPeriod();
  log_.entered.WaitForNotification();

  std::thread shutdown([&] { recorder_->Shutdown(); });
  clock_.WaitForWaiters(1);
  // Moves exactly to the deadline of Shutdown's wait, while the gate stays closed.
  clock_.AdvanceTime(kShutdownWaitLimit);
  shutdown.join();  // returns while the export still hangs
  EXPECT_TRUE(log_.exports().empty());

  // Once the export ends, the thread stops after its final export.
  gate.Notify();
  completed_.WaitForNotification();
  const std::vector<ReceivedExport> all = log_.exports();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[1].forced);
  // Codes 1 and 2 left with the export that hung, so code 3 is all that remains for the final one.
  EXPECT_EQ(Codes(all[1].batch), (std::vector<int64_t>{3}));
}

TEST(DesktopRecorderCreateTest, RefusesEveryOtherLogSource) {
  for (int32_t source : {69, 0}) {
    // The empty client info and null callback do not matter, as the log source is checked before
    // either is used.
    absl::StatusOr<std::unique_ptr<MetricsRecorder>> recorder =
        MetricsRecorder::Create(source, {}, nullptr);
    ASSERT_FALSE(recorder.ok());
    EXPECT_EQ(recorder.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(recorder.status().message(),
              "Invalid log source: " + std::to_string(source));
  }
}

TEST(DebugTransportTest, AcceptsRecordBatchesOnly) {
  DesktopServicesRecordBatch batch;
  batch.add_records()->set_event_code(12);
  // Empty input is accepted because zero bytes are a valid message with no field set; the last
  // case does not parse as a message.
  struct Case {
    std::string bytes;
    absl::StatusCode code;
  } cases[] = {
      {batch.SerializeAsString(), absl::StatusCode::kOk},
      {"", absl::StatusCode::kOk},
      {"\xff\xff", absl::StatusCode::kInvalidArgument},
  };
  DebugTransport<DesktopServicesRecordBatch> transport(2386);
  for (const Case& c : cases) {
    // ForceExport hands its work to Export, so one call exercises both.
    absl::Status status = transport.ForceExport(c.bytes, ExportContext());
    EXPECT_EQ(status.code(), c.code);
    if (!status.ok()) {
      EXPECT_EQ(status.message(), "Unable to parse from string");
    }
  }
}

}  // namespace
}  // namespace kest::desktop::libraries::metricsrecorder
