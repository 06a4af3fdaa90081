// The recorder's queue and batch building against plain protobuf code.
//
// BM_QueueAndBuildBatch: 10,000 instant records over 500 event codes (20
// each, under the per-code limit of 30), each with a 100-byte details
// message, appended to a queue as the recorder does (a copy of the details,
// the clock's time, the steady time since the session started), then the
// queue taken and turned into one batch (record indexes, rate limiter,
// record manager) and serialized. BM_DirectBatch, the target's floor (at
// most twice it): the same 10,000 records written straight into one batch
// message and serialized. BM_SerializePrebuiltBatch: serialization alone.
//
// Both run with glibc's trimming of freed memory off (see main).
//
// BM_StatisticsMemory: 100,000 statistic values under 100 distinct keys; the
// bytes the queue holds (counted by this program's allocator) against the
// sum of the sketches' own MemoryUsage (target: at most twice it).
//
// BM_AddInstantEvent/threads:1 and /threads:8: ffi_AddInstantEvent with the
// same 100-byte details message into one running recorder (its transport
// removed, so that no export interferes; each run starts from a drained
// queue). BM_ParseDetails, the floor: parsing that message alone (target:
// the single-threaded add within twice it; with 8 threads at least the
// single-threaded rate of items). The allocator does not count during
// these, so that its shared counter does not serialise the threads.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "base/time/clock.h"
#include "base/time/real_time_steady_clock.h"
#include "metrics/batch/batch_items.h"
#include "metrics/exports/recorder_exports.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"
#include "metrics/queue/metrics_queue.h"
#include "metrics/queue/metrics_recorder_options.h"
#include "metrics/queue/rate_limiter.h"
#include "metrics/record_manager/desktop_record_manager.h"
#include "metrics/session/session.h"

// Live heap bytes of the whole program, for the memory benchmark.
namespace {
std::atomic<int64_t> live_bytes{0};
// Off while the multi-threaded benchmarks run.
std::atomic<bool> count_heap{true};

void* CountedAlloc(size_t size, size_t alignment) {
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size == 0 ? 1 : size)
                : std::aligned_alloc(alignment, (size + alignment - 1) /
                                                    alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  if (!count_heap.load(std::memory_order_relaxed)) return p;
  live_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)),
                       std::memory_order_relaxed);
  return p;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  if (!count_heap.load(std::memory_order_relaxed)) {
    std::free(p);
    return;
  }
  live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)),
                       std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(size_t size) { return CountedAlloc(size, 0); }
void* operator new[](size_t size) { return CountedAlloc(size, 0); }
void* operator new(size_t size, std::align_val_t a) {
  return CountedAlloc(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a) {
  return CountedAlloc(size, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  CountedFree(p);
}

namespace {

using kest::games::metricsrecorder::BatchItems;
using kest::games::metricsrecorder::MetricsQueue;
using kest::games::metricsrecorder::MetricsRecorderOptions;
using kest::games::metricsrecorder::PendingRecord;
using kest::games::metricsrecorder::RateLimiter;
using kest::games::metricsrecorder::RecordStamps;
using kest::games::metricsrecorder::Session;
using kest::games::metricsrecorder::SessionInvariants;
using logs_proto_kest_desktop_services::DesktopServicesRecordBatch;
using logs_proto_kest_desktop_services::Record;
using logs_proto_kest_desktop_services::RecordDetails;
using DesktopRecordManager =
    kest::desktop::libraries::metricsrecorder::RecordManager;

constexpr int kRecords = 10000;
constexpr int kCodes = 500;
constexpr int kStatisticValues = 100000;
constexpr int kStatisticKeys = 100;

// 100 bytes serialized: a descriptor and a package name.
const RecordDetails& Details() {
  static const RecordDetails* details = [] {
    auto* d = new RecordDetails;
    d->set_event_descriptor(12345);
    d->mutable_package_details()->set_package_name(std::string(92, 'p'));
    return d;
  }();
  return *details;
}

int64_t CodeOf(int i) { return 1000 + i % kCodes; }

std::shared_ptr<Session> NewSession(tarno::util::SteadyClock& steady) {
  auto invariants = std::make_unique<SessionInvariants>();
  invariants->mutable_kest_arcade()->set_app_version("1.0.0");
  return std::make_shared<Session>(std::string(36, 's'),
                                   absl::Clock::GetRealClock().TimeNow(),
                                   steady.SteadyNow(), std::move(invariants));
}

void BM_QueueAndBuildBatch(benchmark::State& state) {
  absl::Clock& clock = absl::Clock::GetRealClock();
  tarno::util::SteadyClock& steady = *tarno::util::GetRealTimeSteadyClock();
  std::shared_ptr<Session> session = NewSession(steady);
  MetricsRecorderOptions options;
  options.max_records_per_event_code = 30;
  options.rate_limit_exceeded_event_code = 4;
  DesktopRecordManager manager;
  int64_t next_sequence_number = 1;
  auto queue = std::make_unique<MetricsQueue>(MetricsQueue::HistogramConfigs());
  size_t bytes = 0;
  int64_t dropped = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      PendingRecord record;
      record.event_code = CodeOf(i);
      record.sequence_number = next_sequence_number++;
      record.event_time = clock.TimeNow();
      record.since_session_start = tarno::util::SteadyTimeDifference(
          steady.SteadyNow(), session->steady_start());
      record.details = Details();
      queue->instant_records().push_back(std::move(record));
    }
    std::unique_ptr<MetricsQueue> taken = std::move(queue);
    queue = taken->MakeEmptyCopy();
    auto next = [&] { return next_sequence_number++; };
    RecordStamps stamps{next, &clock, &steady, session.get()};
    BatchItems items = kest::games::metricsrecorder::MakeBatchItems(
        std::move(taken), stamps);
    kest::games::metricsrecorder::AssignRecordIndexes(*session, items);
    auto report = [&](int64_t, int64_t, std::optional<RecordDetails>,
                      int64_t) { ++dropped; };
    RateLimiter limiter(options, report);
    DesktopServicesRecordBatch batch = manager.CreateBatch(*session);
    kest::games::metricsrecorder::WriteBatchItems(items, limiter, manager,
                                                  &batch);
    std::string serialized = batch.SerializeAsString();
    bytes = serialized.size();
    benchmark::DoNotOptimize(serialized.data());
  }
  if (dropped != 0) state.SkipWithError("records were dropped");
  state.counters["batch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_QueueAndBuildBatch)->Unit(benchmark::kMicrosecond);

DesktopServicesRecordBatch DirectBatch() {
  DesktopServicesRecordBatch batch;
  batch.mutable_session_info()->set_session_id(std::string(36, 's'));
  batch.mutable_session_info()->set_client_start_time_usec(1798000000000000);
  batch.mutable_session_invariants()->mutable_kest_arcade()->set_app_version(
      "1.0.0");
  for (int i = 0; i < kRecords; ++i) {
    Record* record = batch.add_records();
    record->set_event_client_time_usec(1798000000000000 + i);
    record->set_event_code(CodeOf(i));
    *record->mutable_event_details() = Details();
  }
  return batch;
}

void BM_DirectBatch(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string serialized = DirectBatch().SerializeAsString();
    bytes = serialized.size();
    benchmark::DoNotOptimize(serialized.data());
  }
  state.counters["batch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DirectBatch)->Unit(benchmark::kMicrosecond);

void BM_SerializePrebuiltBatch(benchmark::State& state) {
  const DesktopServicesRecordBatch batch = DirectBatch();
  for (auto _ : state) {
    std::string serialized = batch.SerializeAsString();
    benchmark::DoNotOptimize(serialized.data());
  }
}
BENCHMARK(BM_SerializePrebuiltBatch)->Unit(benchmark::kMicrosecond);

void BM_StatisticsMemory(benchmark::State& state) {
  double ratio = 0;
  double queue_bytes = 0;
  double sketch_bytes = 0;
  for (auto _ : state) {
    const int64_t before = live_bytes.load();
    auto queue =
        std::make_unique<MetricsQueue>(MetricsQueue::HistogramConfigs());
    for (int i = 0; i < kStatisticValues; ++i) {
      RecordDetails details;
      details.mutable_package_details()->set_package_name(
          "package-" + std::to_string(i % kStatisticKeys));
      queue->AddStatisticValue(7, i, std::move(details));
    }
    queue_bytes = static_cast<double>(live_bytes.load() - before);
    sketch_bytes = 0;
    for (const auto& [key, aggregator] : queue->statistics()) {
      sketch_bytes += static_cast<double>(aggregator.quantiles().MemoryUsage());
    }
    ratio = queue_bytes / sketch_bytes;
    if (queue->statistics().size() != kStatisticKeys) {
      state.SkipWithError("wrong number of keys");
    }
  }
  state.counters["queue_bytes"] = queue_bytes;
  state.counters["sketch_bytes"] = sketch_bytes;
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_StatisticsMemory)->Unit(benchmark::kMillisecond);

const std::string& DetailBytes() {
  static const std::string* bytes = new std::string(Details().SerializeAsString());
  return *bytes;
}

void BM_ParseDetails(benchmark::State& state) {
  count_heap = false;
  const std::string& bytes = DetailBytes();
  for (auto _ : state) {
    RecordDetails details;
    benchmark::DoNotOptimize(details.ParseFromArray(bytes.data(),
                                                    static_cast<int>(bytes.size())));
  }
  state.SetItemsProcessed(state.iterations());
  count_heap = true;
}
BENCHMARK(BM_ParseDetails)->Iterations(100000)->UseRealTime();

// One recorder for the whole program, made through the export.
RecorderHandle* BenchRecorder() {
  static RecorderHandle* recorder = [] {
    RecorderHandle* r = ffi_InitializeRecorder(2386, nullptr, 0, nullptr);
    if (r == nullptr) std::abort();
    r->SetTransport(nullptr);
    return r;
  }();
  return recorder;
}

void BM_AddInstantEvent(benchmark::State& state) {
  RecorderHandle* recorder = BenchRecorder();
  if (state.thread_index() == 0) {
    count_heap = false;
    recorder->BuildBatch();  // drains what the previous run queued
  }
  const std::string& bytes = DetailBytes();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (auto _ : state) {
    ffi_AddInstantEvent(recorder, 1000, data, static_cast<uint32_t>(bytes.size()));
  }
  state.SetItemsProcessed(state.iterations());
  // Every thread has left its loop here.
  if (state.thread_index() == 0) count_heap = true;
}
BENCHMARK(BM_AddInstantEvent)
    ->Iterations(100000)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // As in the shipped library, which turns abseil's lock-order graph off.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  // Freed memory stays with the process: otherwise whichever benchmark
  // happens to free past glibc's trim threshold pays for fresh pages in
  // every iteration, and that, not the code, decides the comparison.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
