// Logging 1,000 events through the logger into the in-memory store and
// building and serializing one log request of them (BM_LogAndSerialize; also
// uploading them through an inline HTTP client), beside plain protobuf
// serialization of the same 1,000 prebuilt events, each on its own
// (BM_PlainSerializationOfEachEvent, the target's baseline: at most twice it)
// and as one request (BM_PlainSerialization), and beside the same events
// built with plain protobuf code in each iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "eventlog/log_request_serialization.h"
#include "eventlog/portable_tallyrun_uploader.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "eventlog/proto/device_experiment_ids.pb.h"
#include "eventlog/store/in_memory_log_store.h"
#include "eventlog/tallyrun_logger.h"

namespace {

using wireless_halvern_kest_kestlog::ClientInfo;
using wireless_halvern_kest_kestlog::HttpClient;
using wireless_halvern_kest_kestlog::InMemoryLogStore;
using wireless_halvern_kest_kestlog::LogContext;
using wireless_halvern_kest_kestlog::LogEventBuilder;
using wireless_halvern_kest_kestlog::LogEventSet;
using wireless_halvern_kest_kestlog::LogRequest;
using wireless_halvern_kest_kestlog::LogStore;
using wireless_halvern_kest_kestlog::LogStoreConfig;
using wireless_halvern_kest_kestlog::PortableTallyrunUploader;
using wireless_halvern_kest_kestlog::SerializeLogRequest;
using wireless_halvern_kest_kestlog::TallyrunLogger;
namespace LogSourceEnum = wireless_halvern_kest_kestlog::LogSourceEnum;

constexpr int kEvents = 1000;

// A record batch's worth of payload, and what a recorder sends with it.
const std::string& Payload() {
  static const std::string* payload = new std::string(200, 'r');
  return *payload;
}

// A recorder keeps its experiment tokens and ids and hands them to each event.
void FillEvent(LogEventBuilder* builder) {
  static const auto* tokens =
      new std::vector<std::string>{std::string(40, 't')};
  static const auto* ids = new std::vector<int64_t>{4242, 4343};
  builder->SetSourceExtension(Payload());
  builder->SetExperimentTokens(*tokens);
  builder->SetExperimentIds(*ids);
}

// Answers every request at once with an empty 200, keeping the body's size.
class InlineHttpClient : public HttpClient {
 public:
  explicit InlineHttpClient(size_t* body_size) : body_size_(body_size) {}
  CancelFunction SendPostHttpRequestAsync(std::string, std::string body,
                                          std::map<std::string, std::string>,
                                          Completion completion) override {
    *body_size_ = body.size();
    HttpResponse response;
    response.status_code = 200;
    response.body = std::string("\x08\x00", 2);  // next_request_wait_millis 0
    completion(std::move(response));
    return [] {};
  }

 private:
  size_t* body_size_;
};

LogStoreConfig Config() {
  LogStoreConfig config;
  config.log_context.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
  config.log_context.mutable_client_info()->set_client_type(
      ClientInfo::DESKTOP_SERVICES);
  config.max_events_per_read = kEvents;
  return config;
}

void BM_LogAndUpload(benchmark::State& state) {
  LogStore* store = *InMemoryLogStore::Create(Config());
  TallyrunLogger logger(store);
  size_t body_size = 0;
  PortableTallyrunUploader uploader(
      std::make_unique<InlineHttpClient>(&body_size), [] { return "token"; },
      "https://log.test/log");
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) {
      std::unique_ptr<LogEventBuilder> builder = logger.NewEvent();
      FillEvent(builder.get());
      if (!logger.Log(std::move(builder)).ok()) state.SkipWithError("log");
    }
    if (!uploader.Upload(store).ok()) state.SkipWithError("upload");
  }
  state.counters["body_bytes"] = static_cast<double>(body_size);
}
BENCHMARK(BM_LogAndUpload)->Unit(benchmark::kMicrosecond);

// What the target is measured on: logging 1,000 events, reading them back as
// one batch, and building and serializing the request the uploader would
// send. Removing the batch afterwards is not timed.
void BM_LogAndSerialize(benchmark::State& state) {
  LogStoreConfig config = Config();
  config.log_context.set_account_name("serialize");
  LogStore* store = *InMemoryLogStore::Create(config);
  TallyrunLogger logger(store);
  size_t body_size = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) {
      std::unique_ptr<LogEventBuilder> builder = logger.NewEvent();
      FillEvent(builder.get());
      if (!logger.Log(std::move(builder)).ok()) state.SkipWithError("log");
    }
    std::unique_ptr<LogEventSet> events = *store->ReadEvents();
    const LogContext context = store->GetLogContext();
    LogRequest request;
    request.set_request_time_ms(1798000000000);
    request.set_log_source(context.log_source());
    request.set_mirrowax_cookie(context.mirrowax_cookie());
    *request.mutable_client_info() = context.client_info();
    std::string body = SerializeLogRequest(std::move(request), *events);
    body_size = body.size();
    benchmark::DoNotOptimize(body.data());
    state.PauseTiming();
    store->RemoveEvents(std::move(events));
    state.ResumeTiming();
  }
  state.counters["body_bytes"] = static_cast<double>(body_size);
}
BENCHMARK(BM_LogAndSerialize)->Unit(benchmark::kMicrosecond);

void BM_PlainSerialization(benchmark::State& state) {
  LogRequest request;
  request.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
  request.mutable_client_info()->set_client_type(ClientInfo::DESKTOP_SERVICES);
  request.set_mirrowax_cookie("");
  for (int i = 0; i < kEvents; ++i) {
    LogEventBuilder builder(1798000000000 + i);
    FillEvent(&builder);
    *request.add_log_event() = *builder.Build();
  }
  // A new body each time, as the logger's side makes one per request.
  size_t body_size = 0;
  for (auto _ : state) {
    request.set_request_time_ms(1798000000000);
    std::string body = request.SerializeAsString();
    body_size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(body_size);
}
BENCHMARK(BM_PlainSerialization)->Unit(benchmark::kMicrosecond);

// The same 1,000 prebuilt events, each serialized on its own with plain
// protobuf code.
void BM_PlainSerializationOfEachEvent(benchmark::State& state) {
  std::vector<wireless_halvern_kest_kestlog::LogEvent> events(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    LogEventBuilder builder(1798000000000 + i);
    FillEvent(&builder);
    events[i] = *builder.Build();
  }
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const wireless_halvern_kest_kestlog::LogEvent& event : events) {
      std::string body = event.SerializeAsString();
      bytes += body.size();
      benchmark::DoNotOptimize(body.data());
    }
  }
  state.counters["event_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PlainSerializationOfEachEvent)->Unit(benchmark::kMicrosecond);

// The same events made with plain protobuf code, without logger, store or
// uploader, and serialized in one request.
void BM_PlainBuildAndSerialize(benchmark::State& state) {
  std::string body;
  for (auto _ : state) {
    LogRequest request;
    request.set_request_time_ms(1798000000000);
    request.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
    request.mutable_client_info()->set_client_type(ClientInfo::DESKTOP_SERVICES);
    request.set_mirrowax_cookie("");
    for (int i = 0; i < kEvents; ++i) {
      wireless_halvern_kest_kestlog::LogEvent* event = request.add_log_event();
      event->set_event_time_ms(1798000000000 + i);
      event->set_source_extension(Payload());
      event->mutable_experiment_ids()->add_encrypted_blob(std::string(40, 't'));
      experiments::skewbeam::DeviceExperimentIds ids;
      ids.add_always(4242);
      ids.add_always(4343);
      event->mutable_experiment_ids()->set_clear_blob(ids.SerializeAsString());
    }
    body.clear();
    request.SerializeToString(&body);
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_PlainBuildAndSerialize)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // As libkest_native.so does when it loads.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
