// MetricsRecorderBase: the recorder interface implemented over a queue, a
// session, an export context and a transport; batches are built from the
// queue and handed to the transport by ExportEvents.
#ifndef KEST_METRICS_RECORDER_METRICS_RECORDER_BASE_H_
#define KEST_METRICS_RECORDER_METRICS_RECORDER_BASE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/log/log.h"
#include "base/status/status_builder.h"
#include "base/time/clock.h"
#include "base/time/steady_clock.h"
#include "metrics/batch/batch_items.h"
#include "metrics/queue/metrics_queue.h"
#include "metrics/queue/metrics_recorder_options.h"
#include "metrics/queue/rate_limiter.h"
#include "metrics/queue/records.h"
#include "metrics/record_manager/record_manager.h"
#include "metrics/recorder/metrics_recorder.h"
#include "metrics/session/session.h"
#include "metrics/session/session_id_generator.h"
#include "metrics/transport/export_context.h"
#include "metrics/transport/transport_interface.h"

namespace kest::games::metricsrecorder {

// Lock order where two are held: duration before queue; queue before
// sequence and session; a derived recorder's own locks before all of them.
// The details lock is held (shared) only around the record manager's batch
// creation; no lock is held while the transport runs.
template <typename Batch, typename Details>
class MetricsRecorderBase : public MetricsRecorder<Details> {
 public:
  // `clock` and `steady_clock` must outlive the recorder. `invariants`,
  // `global_details` and `transport` may be null.
  MetricsRecorderBase(std::unique_ptr<RecordManager<Batch, Details>> manager,
                      std::unique_ptr<MetricsQueue> queue,
                      std::unique_ptr<SessionInvariants> invariants,
                      std::unique_ptr<Details> global_details,
                      std::unique_ptr<TransportInterface> transport,
                      MetricsRecorderOptions options, absl::Clock* clock,
                      tarno::util::SteadyClock* steady_clock,
                      std::unique_ptr<SessionIdGenerator> session_id_generator)
      : record_manager_(std::move(manager)),
        queue_(std::move(queue)),
        clock_(clock),
        steady_clock_(steady_clock),
        options_(std::move(options)),
        session_id_generator_(std::move(session_id_generator)),
        session_(NewSession(std::move(invariants))),
        global_details_(std::move(global_details)),
        transport_(std::move(transport)) {}

  MetricsRecorderBase(const MetricsRecorderBase&) = delete;
  MetricsRecorderBase& operator=(const MetricsRecorderBase&) = delete;

  void SetTransport(std::unique_ptr<TransportInterface> transport) override
      ABSL_LOCKS_EXCLUDED(transport_mu_) {
    std::shared_ptr<TransportInterface> previous(std::move(transport));
    {
      absl::MutexLock lock(&transport_mu_);
      transport_.swap(previous);
    }
    // The previous transport is released here, unlocked; an export still
    // using it holds its own reference.
  }

  // The transport batches go to now; null when none is set.
  std::shared_ptr<TransportInterface> CurrentTransport()
      ABSL_LOCKS_EXCLUDED(transport_mu_) {
    absl::MutexLock lock(&transport_mu_);
    return transport_;
  }

  // The session is replaced as a whole, so a batch being built keeps its own reference to the old
  // one. When export_first is false, items still queued leave later in a batch built with
  // whichever session is current then.
  void StartNewSession(std::unique_ptr<SessionInvariants> invariants,
                       bool export_first) override {
    // Must run before the session lock is taken: the export reads the current session under that
    // lock, and absl::Mutex cannot be locked twice by one thread.
    if (export_first) ExportEvents(/*force=*/false);
    absl::MutexLock lock(&session_mu_);
    if (invariants == nullptr && session_->has_invariants()) {
      // Session lock first, then details lock. The invariants are reached through the session, but
      // a merge changes their contents while holding only the details lock.
      absl::ReaderMutexLock details_lock(&details_mu_);
      invariants = std::make_unique<SessionInvariants>(*session_->invariants());
    }
    // Non-null invariants are used as given, without merging in the old ones. The steady start is
    // read afresh, so later records count their time since session start from this point.
    session_ = NewSession(std::move(invariants));
  }

  std::unique_ptr<SessionInvariants> GetSessionInvariants() override
      ABSL_LOCKS_EXCLUDED(details_mu_) {
    // The session lock is free again before the details lock is taken. The shared pointer keeps
    // this session alive if another thread replaces it meanwhile.
    std::shared_ptr<Session> session = CurrentSession();
    absl::ReaderMutexLock lock(&details_mu_);
    if (!session->has_invariants()) return nullptr;
    return std::make_unique<SessionInvariants>(*session->invariants());
  }

  void MergeSessionInvariants(const SessionInvariants& invariants) override
      ABSL_LOCKS_EXCLUDED(details_mu_) {
    std::shared_ptr<Session> session = CurrentSession();
    absl::MutexLock lock(&details_mu_);
    // A session created without invariants stays without them: the merge is ignored and
    // GetSessionInvariants still returns null.
    if (session->has_invariants()) session->invariants()->MergeFrom(invariants);
  }

  std::unique_ptr<Details> GetGlobalDetails() override
      ABSL_LOCKS_EXCLUDED(details_mu_) {
    absl::ReaderMutexLock lock(&details_mu_);
    if (global_details_ == nullptr) return nullptr;
    return std::make_unique<Details>(*global_details_);
  }

  void MergeGlobalDetails(const Details& details) override
      ABSL_LOCKS_EXCLUDED(details_mu_) {
    absl::MutexLock lock(&details_mu_);
    // Unlike session invariants, missing global details are created by the first merge. Even
    // merging an empty message makes GetGlobalDetails return an object instead of null.
    if (global_details_ == nullptr) global_details_ = std::make_unique<Details>();
    global_details_->MergeFrom(details);
  }

  // The short overloads call their sibling virtually, so a derived recorder that overrides the
  // overload with details also receives these calls.
  void AddInstantEvent(int64_t code) override {
    AddInstantEvent(code, std::nullopt);
  }
  void AddInstantEvent(int64_t code, std::optional<Details> details) override {
    // Instant, descriptor and metric events share one record form and differ only in which
    // optional is set: neither here, the descriptor or the metric value in the other two.
    QueueInstantRecord(code, std::nullopt, std::nullopt, std::move(details));
  }

  void AddDescriptorEvent(int64_t code, int64_t descriptor) override {
    AddDescriptorEvent(code, descriptor, std::nullopt);
  }
  void AddDescriptorEvent(int64_t code, int64_t descriptor,
                          std::optional<Details> details) override {
    QueueInstantRecord(code, descriptor, std::nullopt, std::move(details));
  }

  void AddMetricEvent(int64_t code, int64_t metric_value) override {
    AddMetricEvent(code, metric_value, std::nullopt);
  }
  void AddMetricEvent(int64_t code, int64_t metric_value,
                      std::optional<Details> details) override {
    QueueInstantRecord(code, std::nullopt, metric_value, std::move(details));
  }

  void AddHistogramValue(int64_t code, int64_t value) override {
    AddHistogramValue(code, value, std::nullopt);
  }
  void AddHistogramValue(int64_t code, int64_t value,
                         std::optional<Details> details) override
      ABSL_LOCKS_EXCLUDED(queue_mu_) {
    absl::MutexLock lock(&queue_mu_);
    queue_->AddHistogramValue(code, value, std::move(details));
  }

  void AddStatisticValue(int64_t code, int64_t value) override {
    AddStatisticValue(code, value, std::nullopt);
  }
  void AddStatisticValue(int64_t code, int64_t value,
                         std::optional<Details> details) override
      ABSL_LOCKS_EXCLUDED(queue_mu_) {
    absl::MutexLock lock(&queue_mu_);
    queue_->AddStatisticValue(code, value, std::move(details));
  }

  absl::Status AddStatistics(int64_t code,
                             StatisticsProto statistics) override {
    return AddStatistics(code, std::move(statistics), std::nullopt);
  }
  absl::Status AddStatistics(int64_t code, StatisticsProto statistics,
                             std::optional<Details> details) override
      ABSL_LOCKS_EXCLUDED(queue_mu_) {
    absl::MutexLock lock(&queue_mu_);
    return queue_->AddStatistics(code, statistics, std::move(details));
  }

  void AddHighFrequencyEvent(int64_t code, int64_t count) override
      ABSL_LOCKS_EXCLUDED(queue_mu_) {
    absl::MutexLock lock(&queue_mu_);
    queue_->AddHighFrequencyEvent(
        MakeCountedRecord(code, std::nullopt, std::nullopt, count));
  }

  void AddHighFrequencyDescriptorEvent(int64_t code, int64_t descriptor,
                                       std::optional<Details> details,
                                       int64_t count) override
      ABSL_LOCKS_EXCLUDED(queue_mu_) {
    absl::MutexLock lock(&queue_mu_);
    // The record is built as an argument, so its stamps are taken with the queue lock already
    // held, as MakeCountedRecord requires. Shutdown and BuildBatch's drop callback also come
    // through here, so neither may hold that lock when calling.
    queue_->AddHighFrequencyDescriptorEvent(
        MakeCountedRecord(code, descriptor, std::move(details), count));
  }

  // The record waits in started_durations_, outside the queue, so an open duration is not exported
  // until EndDurationEvent moves it over.
  int64_t StartDurationEvent(int64_t code) override
      ABSL_LOCKS_EXCLUDED(duration_mu_) {
    absl::MutexLock lock(&duration_mu_);
    // The default numbering begins at 0, so 0 is a valid id and cannot serve a caller as a mark
    // for no duration.
    const int64_t id = NextDurationEventId();
    DurationRecord record;
    record.event_code = code;
    record.start_sequence_number = NextSequenceNumber();
    // A placeholder until EndDurationEvent fills it in. The default numbering begins at 1, so 0 is
    // not mistaken for a number that was handed out.
    record.end_sequence_number = 0;
    record.count = 1;
    // The wall time and session offset describe the start and are not touched at the end, so they
    // still refer to the session in which the duration began if a new one starts in between.
    record.event_time = clock_->TimeNow();
    record.since_session_start = SinceSessionStart();
    record.steady_start = steady_clock_->SteadyNow();
    record.steady_end = record.steady_start;
    started_durations_[id] = std::move(record);
    return id;
  }

  bool EndDurationEvent(int64_t id) override
      ABSL_LOCKS_EXCLUDED(duration_mu_, queue_mu_) {
    DurationRecord record;
    {
      // Finding and erasing under one lock lets an id end at most once: if two threads end id 7,
      // one takes the record and the other gets false.
      absl::MutexLock lock(&duration_mu_);
      auto started = started_durations_.find(id);
      if (started == started_durations_.end()) return false;
      record = std::move(started->second);
      started_durations_.erase(started);
    }
    record.end_sequence_number = NextSequenceNumber();
    record.steady_end = steady_clock_->SteadyNow();
    absl::MutexLock lock(&queue_mu_);
    // Steady times are integer nanoseconds, and subtracting them as absl::Duration cannot overflow
    // int64. The conversion truncates: a start of 1,000 and an end of 3,500 give 2,500 ns,
    // recorded as 2.
    const int64_t length_micros =
        absl::ToInt64Microseconds(absl::Nanoseconds(record.steady_end) -
                                  absl::Nanoseconds(record.steady_start));
    // True means the queue has taken the length as a histogram value, and then no separate
    // duration record is kept. The caller gets true either way.
    if (!queue_->AddHistogramValue(record.event_code, length_micros,
                                   std::nullopt)) {
      queue_->duration_records().push_back(std::move(record));
    }
    return true;
  }

  bool CancelDurationEvent(int64_t id) override
      ABSL_LOCKS_EXCLUDED(duration_mu_) {
    absl::MutexLock lock(&duration_mu_);
    // A cancelled duration leaves nothing in the queue, but the sequence number taken at its start
    // is not given back, so exported numbers can have gaps.
    return started_durations_.erase(id) > 0;
  }

  void AddDurationEvent(int64_t code, absl::Duration duration,
                        std::optional<Details> details) override
      ABSL_LOCKS_EXCLUDED(queue_mu_) {
    absl::MutexLock lock(&queue_mu_);
    DurationRecord record;
    record.event_code = code;
    // The two numbers rise but need not be adjacent: StartDurationEvent does not hold the queue
    // lock and may take one between them.
    record.start_sequence_number = NextSequenceNumber();
    record.end_sequence_number = NextSequenceNumber();
    record.count = 1;
    record.event_time = clock_->TimeNow();
    record.since_session_start = SinceSessionStart();
    // The length is stored as a distance from 0, so 1.5 s becomes 0 and 1,500,000,000. These are
    // not clock readings, unlike the steady times of a started duration.
    record.steady_start = 0;
    record.steady_end = SaturatingNanoseconds(duration);
    record.details = std::move(details);
    queue_->duration_records().push_back(std::move(record));
  }
  void AddDurationEvent(int64_t code, absl::Duration duration) override {
    AddDurationEvent(code, duration, std::nullopt);
  }

  // Queues the shutdown reports: the number of items still queued, and one
  // report per duration still started (which stays started).
  void Shutdown() override ABSL_LOCKS_EXCLUDED(queue_mu_, duration_mu_) {
    if (options_.events_remaining_on_shutdown_event_code.has_value()) {
      int64_t count = 0;
      {
        // The lock ends with this block because AddHighFrequencyEvent takes it again. The count is
        // read before any report is queued, so 3 waiting items are reported as 3, without the
        // report itself.
        absl::MutexLock lock(&queue_mu_);
        count = queue_->ItemCount();
      }
      if (count != 0) {
        AddHighFrequencyEvent(*options_.events_remaining_on_shutdown_event_code,
                              count);
      }
    }
    if (options_.unfinished_duration_event_code.has_value()) {
      // Held across the loop so that no duration starts or ends while the map is walked. The calls
      // below take the queue lock inside this one, so taking the two in the opposite order
      // elsewhere could deadlock.
      absl::MutexLock lock(&duration_mu_);
      for (const auto& [id, record] : started_durations_) {
        // The unfinished duration's own event code becomes the descriptor. With durations of codes
        // 12, 12 and 40 open, three reports are queued: two with descriptor 12 and one with 40.
        AddHighFrequencyDescriptorEvent(
            *options_.unfinished_duration_event_code, record.event_code,
            std::nullopt, 1);
      }
    }
  }

  void SetMirrowaxCookie(absl::string_view cookie) override
      ABSL_LOCKS_EXCLUDED(context_mu_) {
    absl::MutexLock lock(&context_mu_);
    mirrowax_cookie_ = std::string(cookie);
  }

  void AddTestCode(int64_t code) override ABSL_LOCKS_EXCLUDED(context_mu_) {
    absl::MutexLock lock(&context_mu_);
    // A repeated code changes nothing. Exports do not clear the set: after adding 5 and 9, each
    // later export carries both.
    test_codes_.insert(code);
  }

  // Takes everything queued and builds one batch; none when nothing is
  // queued. Items over the per-code limit are dropped and reported into
  // the next queue.
  virtual std::optional<Batch> BuildBatch()
      ABSL_LOCKS_EXCLUDED(queue_mu_, session_mu_, details_mu_) {
    std::unique_ptr<MetricsQueue> taken;
    {
      absl::MutexLock lock(&queue_mu_);
      if (queue_->IsEmpty()) return std::nullopt;
      // The replacement is made before the old queue is moved out, so queue_ is not left null and
      // other threads can add again as soon as the lock is free. The work below runs on the taken
      // queue without blocking them.
      std::unique_ptr<MetricsQueue> empty = queue_->MakeEmptyCopy();
      taken = std::exchange(queue_, std::move(empty));
    }
    // One reference serves the whole build, so stamps, record indexes and batch agree on the
    // session even if StartNewSession replaces it meanwhile.
    std::shared_ptr<Session> session = CurrentSession();

    auto next_sequence_number = [this] { return NextSequenceNumber(); };
    const RecordStamps stamps{next_sequence_number, clock_, steady_clock_,
                              session.get()};
    BatchItems items = MakeBatchItems(std::move(taken), stamps);
    AssignRecordIndexes(*session, items);

    // This takes the queue lock, so the limiter must not call it while that lock is held. queue_
    // is already the fresh queue, so a drop report waits for the next batch instead of changing
    // the items being written.
    auto report_drop = [this](int64_t code, int64_t descriptor,
                              std::optional<RecordDetails> details,
                              int64_t count) {
      AddHighFrequencyDescriptorEvent(code, descriptor, std::move(details),
                                      count);
    };
    RateLimiter limiter(options_, report_drop);

    std::optional<Batch> batch;
    {
      // Shared access is enough because the invariants and global details are only read here.
      // Merges take the lock exclusively, so the batch sees a merge either whole or not at all.
      absl::ReaderMutexLock lock(&details_mu_);
      batch = record_manager_->CreateBatch(*session);
      // A details message with no field set serializes to 0 bytes. The batch then goes without
      // global details, just as when the pointer is null.
      if (global_details_ != nullptr && global_details_->ByteSizeLong() != 0) {
        record_manager_->AddGlobalDetails(*global_details_, &*batch);
      }
    }
    // Runs after the details lock is released, as the items are separate from what it guards. Once
    // something was queued a batch is returned, even if the limiter drops every item.
    WriteBatchItems(items, limiter, *record_manager_, &*batch);
    return batch;
  }

  // 1, 2, 3, ... over the recorder's life.
  virtual int64_t NextSequenceNumber() ABSL_LOCKS_EXCLUDED(sequence_mu_) {
    // A lock of its own, because callers arrive holding the queue lock, the duration lock or
    // neither. Starting a new session does not reset the counter.
    absl::MutexLock lock(&sequence_mu_);
    return next_sequence_number_++;
  }

  // 0, 1, 2, ...; its only caller holds the duration lock.
  virtual int64_t NextDurationEventId()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(duration_mu_) {
    return next_duration_event_id_++;
  }

  // Replaces the experiment tokens. A list that differs from the current
  // one first exports everything queued, on the calling thread, so that it
  // leaves with the old tokens.
  void SetExperimentTokens(std::vector<std::string> tokens)
      ABSL_LOCKS_EXCLUDED(context_mu_) {
    bool changed = false;
    {
      absl::MutexLock lock(&context_mu_);
      // Order counts in this comparison, so the same tokens in another order are a change. The
      // lock must be free again before ExportEvents, which takes it in MakeExportContext.
      changed = tokens != experiment_tokens_;
    }
    if (changed) ExportEvents(/*force=*/false);
    absl::MutexLock lock(&context_mu_);
    experiment_tokens_ = std::move(tokens);
  }

  // Replaces the extra experiment ids; no export.
  void SetExtraExperimentIds(std::vector<int64_t> ids)
      ABSL_LOCKS_EXCLUDED(context_mu_) {
    absl::MutexLock lock(&context_mu_);
    extra_experiment_ids_ = std::move(ids);
  }

  // One export: the batch of everything queued, with the context current
  // now, through the transport (ForceExport when `force`). A transport's
  // failure is logged and dropped; without a transport nothing is taken.
  void ExportEvents(bool force) ABSL_LOCKS_EXCLUDED(transport_mu_) {
    std::shared_ptr<TransportInterface> transport = CurrentTransport();
    // Checked before BuildBatch, because that call empties the queue: in the other order the items
    // would be lost.
    if (transport == nullptr) {
      LOG(ERROR) << "Cannot export events: no transport is set.";
      return;
    }
    std::optional<Batch> batch = BuildBatch();
    if (!batch.has_value()) return;
    // Read after the batch is built, so a cookie or test code set during the build still travels
    // with it.
    ExportContext context = MakeExportContext();
    const std::string bytes = batch->SerializeAsString();
    absl::Status status =
        force ? transport->ForceExport(bytes, std::move(context))
              : transport->Export(bytes, std::move(context));
    if (!status.ok()) {
      util::StatusBuilder(std::move(status)).Log(absl::LogSeverity::kError);
    }
  }

  // Copies of the context fields, taken together.
  ExportContext MakeExportContext() ABSL_LOCKS_EXCLUDED(context_mu_) {
    absl::MutexLock lock(&context_mu_);
    ExportContext context;
    context.experiment_tokens = experiment_tokens_;
    context.extra_experiment_ids = extra_experiment_ids_;
    context.mirrowax_cookie = mirrowax_cookie_;
    context.test_codes = test_codes_;
    return context;
  }

 protected:
  absl::Clock* clock() const { return clock_; }

 private:
  std::shared_ptr<Session> NewSession(
      std::unique_ptr<SessionInvariants> invariants) {
    // Takes no lock itself. The constructor calls it before the recorder can be shared, and
    // StartNewSession calls it under the session lock, so ids are generated one at a time.
    return std::make_shared<Session>(session_id_generator_->GenerateSessionId(),
                                     clock_->TimeNow(),
                                     steady_clock_->SteadyNow(),
                                     std::move(invariants));
  }

  std::shared_ptr<Session> CurrentSession() ABSL_LOCKS_EXCLUDED(session_mu_) {
    absl::MutexLock lock(&session_mu_);
    return session_;
  }

  absl::Duration SinceSessionStart() ABSL_LOCKS_EXCLUDED(session_mu_) {
    // The session's start is read first and the clock afterwards. In the other order, a session
    // started between the two readings could give a negative result.
    int64_t steady_start = 0;
    {
      absl::MutexLock lock(&session_mu_);
      steady_start = session_->steady_start();
    }
    return tarno::util::SteadyTimeDifference(steady_clock_->SteadyNow(),
                                             steady_start);
  }

  static int64_t SaturatingNanoseconds(absl::Duration duration) {
    // An int64 holds about 292 years of nanoseconds, so absl::InfiniteDuration() becomes INT64_MAX
    // and its negative INT64_MIN. Negative durations within range stay negative.
    if (duration >= absl::Nanoseconds(INT64_MAX)) return INT64_MAX;
    if (duration <= absl::Nanoseconds(INT64_MIN)) return INT64_MIN;
    return absl::ToInt64Nanoseconds(duration);
  }

  // Appends a stamped instant record, made in place so that the details
  // are moved once.
  void QueueInstantRecord(int64_t code, std::optional<int64_t> descriptor,
                          std::optional<int64_t> metric_value,
                          std::optional<Details> details)
      ABSL_LOCKS_EXCLUDED(queue_mu_) {
    absl::MutexLock lock(&queue_mu_);
    // The reference points into the queue's container. Holding the queue lock until the last field
    // is set keeps other threads from appending or taking the queue while the record is half
    // filled.
    PendingRecord& record = queue_->instant_records().emplace_back();
    record.event_code = code;
    record.sequence_number = NextSequenceNumber();
    record.event_time = clock_->TimeNow();
    record.since_session_start = SinceSessionStart();
    record.event_descriptor = descriptor;
    record.metric_value = metric_value;
    record.details = std::move(details);
  }

  // A high-frequency record whose start and end are now.
  DurationRecord MakeCountedRecord(int64_t code,
                                   std::optional<int64_t> descriptor,
                                   std::optional<Details> details,
                                   int64_t count)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(queue_mu_) {
    DurationRecord record;
    record.event_code = code;
    // A counted record uses two sequence numbers whatever its count: on a new recorder, a first
    // call with count 500 gets 1 and 2.
    record.start_sequence_number = NextSequenceNumber();
    record.end_sequence_number = NextSequenceNumber();
    record.count = count;
    record.event_time = clock_->TimeNow();
    record.since_session_start = SinceSessionStart();
    record.steady_start = steady_clock_->SteadyNow();
    record.steady_end = record.steady_start;
    record.event_descriptor = descriptor;
    record.details = std::move(details);
    return record;
  }

  const std::unique_ptr<RecordManager<Batch, Details>> record_manager_;
  absl::Mutex queue_mu_;
  std::unique_ptr<MetricsQueue> queue_ ABSL_GUARDED_BY(queue_mu_);
  // Not owned. The clocks and the id generator must stay declared before session_, because its
  // initializer calls NewSession, which uses them, and members are initialized in declaration
  // order.
  absl::Clock* const clock_;
  tarno::util::SteadyClock* const steady_clock_;
  const MetricsRecorderOptions options_;
  const std::unique_ptr<SessionIdGenerator> session_id_generator_;
  absl::Mutex session_mu_;
  // This lock guards only the pointer. The invariants inside the session are guarded by
  // details_mu_, so reading them takes both steps.
  std::shared_ptr<Session> session_ ABSL_GUARDED_BY(session_mu_);
  // Guards the contents of the sessions' invariants and the global details.
  absl::Mutex details_mu_;
  absl::Mutex context_mu_;
  std::vector<std::string> experiment_tokens_ ABSL_GUARDED_BY(context_mu_);
  std::vector<int64_t> extra_experiment_ids_ ABSL_GUARDED_BY(context_mu_);
  // Unset until the first SetMirrowaxCookie and not unset afterwards, which keeps having no cookie
  // distinct from having an empty one.
  std::optional<std::string> mirrowax_cookie_ ABSL_GUARDED_BY(context_mu_);
  absl::flat_hash_set<int64_t> test_codes_ ABSL_GUARDED_BY(context_mu_);
  std::unique_ptr<Details> global_details_ ABSL_GUARDED_BY(details_mu_);
  absl::Mutex sequence_mu_;
  int64_t next_sequence_number_ ABSL_GUARDED_BY(sequence_mu_) = 1;
  absl::Mutex duration_mu_;
  int64_t next_duration_event_id_ ABSL_GUARDED_BY(duration_mu_) = 0;
  // Keyed by the id that StartDurationEvent returned. Only ending or cancelling removes an entry,
  // so a duration left open stays here and a repeated Shutdown reports it again.
  absl::flat_hash_map<int64_t, DurationRecord> started_durations_
      ABSL_GUARDED_BY(duration_mu_);
  absl::Mutex transport_mu_;
  // Shared rather than unique, so that an export in progress can keep its transport after
  // SetTransport has replaced it.
  std::shared_ptr<TransportInterface> transport_ ABSL_GUARDED_BY(transport_mu_);
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_RECORDER_METRICS_RECORDER_BASE_H_
