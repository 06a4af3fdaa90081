// The configuration client's exports beside their floors, in one run: the
// latest configuration of 1,000 flags beside a storage Get of its record, a
// real loopback sync beside the same POST plus the same SetAll; and the parts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/flags/reflection.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "bench/median_reporter.h"
#include "config/client/device/mirrowax_impl.h"
#include "config/client/exports/portable_vantarel_wrapper.h"
#include "config/client/storage/dp_value_protector.h"
#include "config/client/storage/reset_storage_impl.h"
#include "config/core/logger.h"
#include "config/core/proto/internal_storage.pb.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/storage_keys.h"
#include "net/http/orvo_http_client.h"
#include "platform/win32/testing/data_protection_key.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tools/services/config_service.h"
#include "tools/services/dev_certificates.h"
#include "tools/services/https_listener.h"

namespace {

using experiments::vantarel::Logger;
using experiments::vantarel::UncommittedPackageKey;
using portablevantarel::PortableVantarelClient;
using portablevantarel::components::ResetStorageImpl;
using portablevantarel::windows::DpValueProtector;
using wireless_halvern_kest_kestlog::HttpClient;
using wireless_halvern_kest_kestlog::OrvoHttpClient;

constexpr int kFlags = 1000;
constexpr int32_t kClientType = 4300;
constexpr char kPackage[] = "com.example.bench";
// The signed-out configuration: the sync answers one scope only.
constexpr char kAccount[] = "";

// --- Set-up ----------------------------------------------------------------

std::string MakeFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern = absl::StrCat(base != nullptr ? base : "/var/tmp",
                                     "/config_client_bench_XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// 1,000 flags, the five value types in turn, in one partition.
std::string FlagFileText() {
  std::string text = absl::StrCat(
      "server_configuration_version 7\ncookie bench-cookie\n\npackage ",
      kPackage,
      "\nexperiment_token bench-experiment-token\n"
      "server_trigger_token bench-trigger\ntokens_tag bench-tags\n"
      "partition 1 bench-partition\n");
  for (int i = 0; i < kFlags; ++i) {
    switch (i % 5) {
      case 0:
        absl::StrAppendFormat(&text, "int flag_%04d %d\n", i, i * 7919);
        break;
      case 1:
        absl::StrAppendFormat(&text, "bool flag_%04d %s\n", i,
                              i % 2 == 0 ? "true" : "false");
        break;
      case 2:
        absl::StrAppendFormat(&text, "float flag_%04d %.4f\n", i, i / 7.0);
        break;
      case 3:
        absl::StrAppendFormat(&text, "string flag_%04d value of flag %04d\n",
                              i, i);
        break;
      default:
        absl::StrAppendFormat(&text, "extension flag_%04d 0a08%016x\n", i,
                              static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15u);
        break;
    }
  }
  return text;
}

void SetLibraryFlag(const char* name, const std::string& value) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  std::string error;
  if (flag == nullptr || !flag->ParseFrom(value, &error)) {
    std::fprintf(stderr, "cannot set %s: %s\n", name, error.c_str());
    std::abort();
  }
}

class NullLogger : public Logger {
 public:
  void Log(int, const std::string&, absl::SourceLocation) override {}
};

std::unique_ptr<ResetStorageImpl> OpenStorage(const std::string& path) {
  auto store = ResetStorageImpl::Create(1, path, std::make_shared<NullLogger>(),
                                        std::make_unique<DpValueProtector>());
  if (!store.ok()) std::abort();
  return *std::move(store);
}

// Host callbacks: the log line is the host's to free; sync completions are
// counted so that a waiter can block on the count.
void HostLog(char* text, char* location) {
  free(text);
  free(location);
}
void HostNetworkEvent(int32_t, int32_t, bool, int64_t) {}

std::atomic<int> completions{0};
std::atomic<int> failed_completions{0};
void HostCompletion(bool success) {
  if (!success) failed_completions.fetch_add(1);
  completions.fetch_add(1);
  completions.notify_all();
}

// One completion of an OrvoHttpClient request.
class Done {
 public:
  void Notify() {
    flag_.test_and_set();
    flag_.notify_one();
  }
  void Wait() { flag_.wait(false); }

 private:
  std::atomic_flag flag_;
};

// The loopback service, a client synced once, and what that sync sent and
// wrote, shared by every benchmark.
class Fixture {
 public:
  Fixture() : folder_(MakeFolder()) {
    kest::win32::testing::SetDataProtectionKeyFolderForTesting(folder_ +
                                                               "/key");
    absl::StatusOr<kest::services::DevCertificates> certificates =
        kest::services::EnsureDevCertificates(folder_ + "/certs");
    if (!certificates.ok()) std::abort();
    certificates_ = *certificates;
    kest::wininet::SetAdditionalCaFileForTesting(certificates_.ca_path);
    StartService();
    CreateSyncedClient();
    CopyStoredRecords();
  }

  ~Fixture() {
    ffi_FreeVantarelClient(client_);
    listener_->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  PortableVantarelClient* client() { return client_; }
  const std::string& folder() const { return folder_; }

  // Registers the package with new parameters: the next sync is then due
  // with a reason that no stale check can turn down.
  bool MakeSyncDue() {
    const std::string params = absl::StrCat("params-", ++registrations_);
    return ffi_RegisterPackage(kPackage,
                               reinterpret_cast<const uint8_t*>(params.data()),
                               static_cast<int32_t>(params.size()), client_);
  }

  // One sync through the exports; false unless it completed successfully.
  bool Sync() {
    const int before = completions.load();
    const int failed_before = failed_completions.load();
    ffi_SyncNowIfStaleWithCallback(client_, &HostCompletion);
    int now = before;
    while ((now = completions.load()) == before) completions.wait(now);
    return failed_completions.load() == failed_before;
  }

  int requests() {
    absl::MutexLock lock(&mu_);
    return requests_;
  }
  std::string last_url() {
    absl::MutexLock lock(&mu_);
    return absl::StrCat("https://localhost:", listener_->port(), last_target_);
  }
  std::string last_body() {
    absl::MutexLock lock(&mu_);
    return last_body_;
  }
  std::map<std::string, std::string> last_headers() {
    absl::MutexLock lock(&mu_);
    return last_headers_;
  }

  // What the sync wrote with SetAll: the package record and the accounts.
  const std::map<std::string, std::string>& sync_records() const {
    return sync_records_;
  }
  const std::string& package_key() const { return package_key_; }
  // The single writes that follow it: the cookie and the last-sync time.
  const std::map<std::string, std::string>& single_writes() const {
    return single_writes_;
  }

 private:
  void StartService() {
    const std::string flag_path = folder_ + "/flags.txt";
    std::ofstream(flag_path, std::ios::trunc) << FlagFileText();
    service_ = std::make_unique<kest::services::ConfigService>(
        flag_path, [](const std::string&) {});
    listener_ = std::make_unique<kest::services::HttpsListener>(certificates_);
    listener_->server().Post(
        kest::services::kConfigPath,
        [this](const httplib::Request& request, httplib::Response& response) {
          {
            absl::MutexLock lock(&mu_);
            ++requests_;
            last_target_ = request.target;
            last_body_ = request.body;
            last_headers_.clear();
            for (const char* name : {"Content-Type", "Authorization"}) {
              if (request.has_header(name)) {
                last_headers_[name] = request.get_header_value(name);
              }
            }
          }
          service_->Handle(request, response);
        });
    if (!listener_->Start(0).ok()) std::abort();
    SetLibraryFlag("config_service_host",
                   absl::StrCat("localhost:", listener_->port()));
    // The event logger's uploads fail at once and stay out of the way.
    SetLibraryFlag("eventlog_service_host", "127.0.0.1:1");
  }

  // Two syncs: the second sends what every later one sends (the stored
  // tokens and cookie), which the floor then posts.
  void CreateSyncedClient() {
    client_ = ffi_CreateVantarelClient(kClientType, nullptr, 0, 1,
                                       (folder_ + "/client.db").c_str(),
                                       &HostLog, &HostNetworkEvent);
    if (client_ == nullptr) std::abort();
    for (int i = 1; i <= 2; ++i) {
      if (!MakeSyncDue() || !Sync() || requests() != i) {
        std::fprintf(stderr, "sync %d of the set-up failed\n", i);
        std::abort();
      }
    }
  }

  // Reads the records of the first sync out of the client's database with a
  // second connection while the client is idle.
  void CopyStoredRecords() {
    package_key_ = UncommittedPackageKey(kPackage, kAccount);
    std::unique_ptr<ResetStorageImpl> store =
        OpenStorage(folder_ + "/client.db");
    for (const std::string& key :
         {package_key_, std::string(experiments::vantarel::kAccountIdsKey)}) {
      std::string value;
      if (!store->Get(key, &value) || (key == package_key_ && value.empty())) {
        std::fprintf(stderr, "no stored record %s\n", key.c_str());
        std::abort();
      }
      sync_records_[key] = value;
    }
    for (const std::string& key :
         {std::string(portablevantarel::components::kMirrowaxCookieKey),
          std::string(experiments::vantarel::kLastSyncKey)}) {
      std::string value;
      if (!store->Get(key, &value) || value.empty()) {
        std::fprintf(stderr, "no stored record %s\n", key.c_str());
        std::abort();
      }
      single_writes_[key] = value;
    }
    experiments::vantarel::cpp_proto::UncommittedConfigurationPackage package;
    if (!package.ParseFromString(sync_records_.at(package_key_)) ||
        package.partitions_size() != 1 ||
        package.partitions().begin()->second.params_size() != kFlags) {
      std::fprintf(stderr, "the stored package is not the 1,000 flags\n");
      std::abort();
    }
  }

  const std::string folder_;
  kest::services::DevCertificates certificates_;
  std::unique_ptr<kest::services::ConfigService> service_;
  std::unique_ptr<kest::services::HttpsListener> listener_;
  PortableVantarelClient* client_ = nullptr;
  int registrations_ = 0;
  std::map<std::string, std::string> sync_records_;
  std::string package_key_;
  std::map<std::string, std::string> single_writes_;

  absl::Mutex mu_;
  int requests_ ABSL_GUARDED_BY(mu_) = 0;
  std::string last_target_ ABSL_GUARDED_BY(mu_);
  std::string last_body_ ABSL_GUARDED_BY(mu_);
  std::map<std::string, std::string> last_headers_ ABSL_GUARDED_BY(mu_);
};

Fixture& GetFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// --- The latest configuration ------------------------------------------------

void BM_GetLatestConfiguration(benchmark::State& state) {
  Fixture& fixture = GetFixture();
  for (auto _ : state) {
    StringHandle* handle = nullptr;
    if (!ffi_GetLatestConfiguration(kPackage, kAccount, &handle,
                                    fixture.client())) {
      state.SkipWithError("no configuration");
      break;
    }
    benchmark::DoNotOptimize(ffi_GetHandleBytes(handle));
    ffi_DeleteHandle(handle);
  }
}
BENCHMARK(BM_GetLatestConfiguration)->Unit(benchmark::kMicrosecond);

// The floor: the stored package record read and opened by the storage.
void BM_StorageGetPackage(benchmark::State& state) {
  Fixture& fixture = GetFixture();
  std::unique_ptr<ResetStorageImpl> store =
      OpenStorage(fixture.folder() + "/floor_read.db");
  if (!store->SetAll(fixture.sync_records())) state.SkipWithError("SetAll");
  std::string value;
  for (auto _ : state) {
    if (!store->Get(fixture.package_key(), &value) || value.empty()) {
      state.SkipWithError("Get failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.counters["record_bytes"] = static_cast<double>(value.size());
}
BENCHMARK(BM_StorageGetPackage)->Unit(benchmark::kMicrosecond);

// Where the read's time goes: the protobuf work any read of the stored
// record into a handle does, beside the floor.
void BM_ParseStoredRecord(benchmark::State& state) {
  const std::string& record =
      GetFixture().sync_records().at(GetFixture().package_key());
  for (auto _ : state) {
    experiments::vantarel::cpp_proto::UncommittedConfigurationPackage package;
    if (!package.ParseFromString(record)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(package);
  }
}
BENCHMARK(BM_ParseStoredRecord)->Unit(benchmark::kMicrosecond);

std::string LatestConfigurationBytes() {
  StringHandle* handle = nullptr;
  if (!ffi_GetLatestConfiguration(kPackage, kAccount, &handle,
                                  GetFixture().client())) {
    std::abort();
  }
  std::string bytes = *handle;
  ffi_DeleteHandle(handle);
  return bytes;
}

// Filling a 1,000-entry flag map: what building the result costs at least.
void BM_ParseResult(benchmark::State& state) {
  const std::string bytes = LatestConfigurationBytes();
  for (auto _ : state) {
    experiments::vantarel::cpp_proto::ConfigurationPackage package;
    if (!package.ParseFromString(bytes)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(package);
  }
}
BENCHMARK(BM_ParseResult)->Unit(benchmark::kMicrosecond);

void BM_SerializeResult(benchmark::State& state) {
  experiments::vantarel::cpp_proto::ConfigurationPackage package;
  if (!package.ParseFromString(LatestConfigurationBytes())) std::abort();
  for (auto _ : state) {
    std::string bytes;
    package.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_SerializeResult)->Unit(benchmark::kMicrosecond);

// --- The sync ------------------------------------------------------------------

// Each iteration times the sync alone: the registration that makes it due
// runs before the clock starts.
void BM_ClientSync(benchmark::State& state) {
  Fixture& fixture = GetFixture();
  for (auto _ : state) {
    if (!fixture.MakeSyncDue()) {
      state.SkipWithError("registration failed");
      break;
    }
    const int requests = fixture.requests();
    const auto start = std::chrono::steady_clock::now();
    const bool synced = fixture.Sync();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!synced || fixture.requests() != requests + 1) {
      state.SkipWithError("no real sync");
      break;
    }
  }
}
BENCHMARK(BM_ClientSync)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: the request bytes of the client's last sync posted to the same
// service, then the records that sync wrote stored with one SetAll.
//
// With `single_writes`, the cookie and the last-sync time are then stored
// one Set each, as the client's sync does: where the sync's time goes.
void PostAndStore(benchmark::State& state, bool single_writes) {
  Fixture& fixture = GetFixture();
  static OrvoHttpClient* http = new OrvoHttpClient();
  std::unique_ptr<ResetStorageImpl> store = OpenStorage(
      absl::StrCat(fixture.folder(), "/floor_sync_", single_writes, ".db"));
  const std::string url = fixture.last_url();
  const std::string body = fixture.last_body();
  const std::map<std::string, std::string> headers = fixture.last_headers();
  size_t response_bytes = 0;
  for (auto _ : state) {
    Done done;
    bool ok = false;
    http->SendPostHttpRequestAsync(
        url, body, headers,
        [&](absl::StatusOr<HttpClient::HttpResponse> response) {
          ok = response.ok() && response->status_code == 200 &&
               !response->body.empty();
          if (ok) response_bytes = response->body.size();
          done.Notify();
        });
    done.Wait();
    if (!ok || !store->SetAll(fixture.sync_records())) {
      state.SkipWithError("post or SetAll failed");
      break;
    }
    if (!single_writes) continue;
    for (const auto& [key, value] : fixture.single_writes()) {
      if (!store->Set(key, value)) state.SkipWithError("Set failed");
    }
  }
  state.counters["request_bytes"] = static_cast<double>(body.size());
  state.counters["response_bytes"] = static_cast<double>(response_bytes);
}

void BM_PostAndSetAll(benchmark::State& state) { PostAndStore(state, false); }
BENCHMARK(BM_PostAndSetAll)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PostSetAllAndSets(benchmark::State& state) {
  PostAndStore(state, true);
}
BENCHMARK(BM_PostSetAllAndSets)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- Ratios --------------------------------------------------------------------

// Prints as the console does and keeps each benchmark's median seconds per
// iteration over its repetitions (or the median aggregate when only the
// aggregates are reported).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double seconds =
          run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Iteration) {
        seconds_[run.run_name.function_name].push_back(seconds);
      } else if (run.aggregate_name == "median") {
        median_aggregates_[run.run_name.function_name] = seconds;
      }
    }
  }

  double Median(const std::string& name) {
    std::vector<double>& values = seconds_[name];
    if (values.empty()) return median_aggregates_[name];
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  void PrintRatio(const char* what, const std::string& measured,
                  const std::string& floor, double target) {
    if (Median(floor) <= 0 || Median(measured) <= 0) return;
    std::printf("%s: %s / %s = %.2fx", what, measured.c_str(), floor.c_str(),
                Median(measured) / Median(floor));
    if (target > 0) std::printf(" (target <= %.2fx)", target);
    std::printf("\n");
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, double> median_aggregates_;
};

}  // namespace

int main(int argc, char** argv) {
  // As libkest_native.so does when it loads.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  RatioReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    reporter.PrintRatio("Latest configuration of 1,000 flags",
                        "BM_GetLatestConfiguration", "BM_StorageGetPackage",
                        3.0);
    reporter.PrintRatio("Sync of 1,000 flags", "BM_ClientSync",
                        "BM_PostAndSetAll", 1.5);
    std::printf("Breakdown (no targets):\n");
    reporter.PrintRatio("  sync beside post, SetAll and two Sets",
                        "BM_ClientSync", "BM_PostSetAllAndSets", 0);
    reporter.PrintRatio("  parse of the stored record beside its Get",
                        "BM_ParseStoredRecord", "BM_StorageGetPackage", 0);
    reporter.PrintRatio("  filling the result's flag map beside the Get",
                        "BM_ParseResult", "BM_StorageGetPackage", 0);
    reporter.PrintRatio("  serializing the result beside the Get",
                        "BM_SerializeResult", "BM_StorageGetPackage", 0);
    delete &GetFixture();
  });
}
