// End-to-end tests of the assembled client over a real SQLite file with
// data-protected values: create, register, a sync answered by a fake network,
// the configuration read back, and a teardown that returns in bounded time
// and leaves no thread behind. Also the factory itself and its failure, and
// syncs that meet a full disk, a storage reset or an oversized answer.
#include "config/client/client/portable_vantarel_client.h"


#include <httplib.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/flags/declare.h"
#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "base/time/real_time_steady_clock.h"
#include "base/time/simulated_clock.h"
#include "config/client/client/cancellable_http_client.h"
#include "config/client/client/create_client_internal.h"
#include "config/client/client/shutdown_gate.h"
#include "config/client/device/device_impl.h"
#include "config/client/event_logger/event_logger_impl.h"
#include "config/client/event_logger/logger_impl.h"
#include "config/client/http/http_client_impl.h"
#include "config/client/scheduler/scheduler_impl.h"
#include "config/client/storage/dp_value_protector.h"
#include "config/client/storage/testing/full_disk_vfs.h"
#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/vantarel.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/network/network_interface.h"
#include "net/network/network_request.h"
#include "net/network/response_info.h"
#include "platform/win32/testing/data_protection_key.h"
#include "net/network/testing/fake_network.h"
#include "net/network/testing/test_servers.h"
#include "platform/win32/winerror.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tests/support/thread_count.h"

// Real storage, scheduler, event logger and HTTP component are joined here, and only the network
// and the uploads are replaced. Assemble builds that client, a test starts a sync through it,
// answers the request on the fake network and waits for the completion, which arrives from the
// scheduler thread. What was stored is then read back through the client. Most tests end by
// dropping the client and the scheduler and comparing the process's thread count with the one
// taken in SetUp, so whatever a test starts has to end before that.
ABSL_DECLARE_FLAG(std::string, config_service_host);

namespace portablevantarel {
namespace {

using ::experiments::skewbeam::ExperimentsAndConfigsResponse;
using ::experiments::skewbeam::Param;
using ::experiments::vantarel::cpp_proto::ConfigurationPackage;
using ::wireless_halvern_kest_kestlog::HttpClient;

using ::kest::testing::ThreadCount;

using ::orvo::net::testing::FakeNetwork;

// Holds every upload until it is cancelled; tells when one arrived.
class HoldingUploads : public HttpClient {
 public:
  CancelFunction SendPostHttpRequestAsync(std::string, std::string,
                                          std::map<std::string, std::string>,
                                          Completion completion) override {
    // The completion sits in shared memory that only the returned cancel function holds on to, so
    // cancelling is the one way for this upload to end with an answer.
    auto held = std::make_shared<Completion>(std::move(completion));
    // A Notification may be notified once only, so one instance of this fake can take a single
    // upload.
    arrived_->Notify();
    return [held] {
      // The exchange empties the holder before the completion runs, so a second cancel finds
      // nothing and the completion is called at most once.
      if (*held) std::exchange(*held, nullptr)(absl::CancelledError("gone"));
    };
  }
  // Handed out as a shared pointer because the test waits on it after the uploads object has moved
  // into the event logger.
  std::shared_ptr<absl::Notification> arrived() const { return arrived_; }

 private:
  const std::shared_ptr<absl::Notification> arrived_ =
      std::make_shared<absl::Notification>();
};

// Every line the host's log callable received.
class LogLines {
 public:
  // Lines are stored as severity, colon and message: severity 0 with the message hi becomes 0:hi.
  // A search text that starts with a digit and a colon thus checks the severity too.
  void Add(int severity, absl::string_view message) {
    absl::MutexLock lock(&mu_);
    lines_.push_back(absl::StrCat(severity, ":", message));
    added_.SignalAll();
  }
  // Waits until a line contains `text`.
  void Await(absl::string_view text) {
    // Looks at the lines already present before waiting, so a line logged earlier is not missed,
    // and checks again after each wake-up because other lines wake it as well. There is no time
    // limit: a line that never comes blocks the test.
    absl::MutexLock lock(&mu_);
    while (!ContainsLocked(text)) added_.Wait(&mu_);
  }
  bool Contains(absl::string_view text) {
    absl::MutexLock lock(&mu_);
    return ContainsLocked(text);
  }

 private:
  bool ContainsLocked(absl::string_view text) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // Searches from the first line on, and lines are never removed, so a text that also appeared
    // earlier in the test matches at once.
    for (const std::string& line : lines_) {
      if (absl::StrContains(line, text)) return true;
    }
    return false;
  }

  absl::Mutex mu_;
  absl::CondVar added_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mu_);
};

// Builds the body of a successful answer for one account: the package, an experiment token and one
// integer flag named answer, by whose value a test recognizes which answer was stored.
std::string SyncAnswer(const std::string& package, int64_t flag_value) {
  ExperimentsAndConfigsResponse response;
  auto* answer = response.add_application_response();
  answer->mutable_scope()->set_config_package(package);
  answer->mutable_scope()->set_version_code(1);
  // The index ties this part of the answer to the first account of the request.
  answer->mutable_scope()->mutable_device_account()->set_auth_token_index(0);
  answer->set_experiment_token("exp");
  Param* param = answer->add_param_partition()->add_param();
  param->set_name("answer");
  param->set_value_type(Param::INT_VALUE);
  param->set_int_value(flag_value);
  return response.SerializeAsString();
}

// An answer for the first two accounts of the request (whose order is not
// fixed) with `flags` string flags of `flag_bytes` bytes each beside the
// integer flag "answer".
std::string LargeSyncAnswer(const std::string& package, int64_t flag_value,
                            int flags, size_t flag_bytes) {
  ExperimentsAndConfigsResponse response;
  response.ParseFromString(SyncAnswer(package, flag_value));
  // Adds to the partition that already holds the integer flag, so the flag and the bulk text
  // belong to the same configuration.
  auto* partition =
      response.mutable_application_response(0)->mutable_param_partition(0);
  // With 256 flags of 4096 bytes each this makes 1 MiB of text, and the copy for the second
  // account doubles it to 2 MiB.
  for (int i = 0; i < flags; ++i) {
    Param* param = partition->add_param();
    param->set_name(absl::StrCat("text", i));
    param->set_value_type(Param::STRING_VALUE);
    param->set_string_value(std::string(flag_bytes, 'a' + i % 26));
  }
  auto* second = response.add_application_response();
  *second = response.application_response(0);
  // Has to follow the copy, which would otherwise overwrite the index with 0 and leave both parts
  // addressed to the first account.
  second->mutable_scope()->mutable_device_account()->set_auth_token_index(1);
  return response.SerializeAsString();
}

// Whether a sync completed, and how.
struct SyncOutcome {
  absl::Notification done;
  // Written before done is notified and so to be read only after waiting for it; the notification
  // makes the value visible to the waiting thread.
  bool success = false;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs in parallel from sharing a folder, and the
    // removal below clears what an aborted run with the same id may have left.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("client_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // Puts the data protection keys into the test's own folder, so they disappear with it. Has to
    // be set before a client stores its first protected value.
    kest::win32::testing::SetDataProtectionKeyFolderForTesting(
        (folder_ / "keys").string());
    // A sanitizer's helper thread starts with the first thread of the
    // process; start it before counting.
    std::thread([] {}).join();
    // The baseline for the leak checks, taken before any client exists.
    threads_before_ = ThreadCount();
  }
  void TearDown() override {
    kest::win32::testing::SetDataProtectionKeyFolderForTesting("");
    std::filesystem::remove_all(folder_);
  }

  std::string DatabasePath() const { return (folder_ / "config.db").string(); }

  PortableVantarelClient::LogCallable LogCallable() {
    // Captures the shared pointer and not the fixture, so a component that logs late still writes
    // into a live object.
    return [lines = lines_](int severity, absl::string_view message,
                            absl::SourceLocation) {
      lines->Add(severity, message);
    };
  }

  // The factory's second stage over a fake network (or, `over_loopback`,
  // the HTTP component's own network manager), holding uploads, and a
  // scheduler on `clock`.
  void Assemble(absl::Clock* clock, bool over_loopback = false) {
    wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo info;
    auto device = std::make_unique<components::DeviceImpl>(info);
    auto logger = std::make_shared<components::LoggerImpl>(LogCallable());
    absl::StatusOr<std::unique_ptr<components::SchedulerImpl>> made =
        components::SchedulerImpl::Create(clock);
    ASSERT_TRUE(made.ok());
    // The fixture keeps this reference to post tasks of its own. It must be dropped before threads
    // are counted, or the worker would still be running.
    scheduler_ = *std::move(made);
    // Guarded by a lock because network events need not arrive on the test's thread.
    auto record = [events = events_](NetworkEvent event) {
      absl::MutexLock lock(&events->mu);
      events->seen.push_back(event);
    };
    // The two constructors differ in where the network comes from. Even with the fake network the
    // HTTP component runs on the real steady clock; the clock argument drives the scheduler alone.
    auto http = over_loopback
                    ? std::make_unique<components::HTTPClientImpl>(logger.get(),
                                                                   record)
                    : std::make_unique<components::HTTPClientImpl>(
                          logger.get(), record, network_,
                          tarno::util::GetRealTimeSteadyClock());
    auto uploads = std::make_unique<HoldingUploads>();
    upload_arrived_ = uploads->arrived();
    // One gate shared by the cancellable upload client and the assembled client. When the client
    // closes it during teardown, the upload held inside the event logger is cancelled; with two
    // separate gates that upload would be left waiting.
    auto upload_gate = std::make_shared<ShutdownGate>();
    absl::StatusOr<std::unique_ptr<components::EventLoggerImpl>> event_logger =
        components::EventLoggerImpl::Create(
            device.get(), logger.get(),
            std::make_unique<CancellableHttpClient>(std::move(uploads),
                                                    upload_gate),
            scheduler_);
    ASSERT_TRUE(event_logger.ok());
    // Taken before the client receives ownership, so it is valid only while client_ lives.
    event_logger_ = event_logger->get();
    absl::StatusOr<std::unique_ptr<PortableVantarelClient>> client =
        internal::CreateClientInternal(
            /*client_type=*/4300, /*storage_version=*/1, DatabasePath(),
            std::move(device), logger, scheduler_, std::move(http),
            *std::move(event_logger), upload_gate,
            std::make_unique<windows::DpValueProtector>(), nullptr);
    ASSERT_TRUE(client.ok()) << client.status();
    client_ = *std::move(client);
  }

  // The id of the scheduler's worker thread.
  std::thread::id SchedulerThread() {
    // Posts a task and waits until it has stored its thread id. The wait keeps the locals captured
    // by reference alive, and it would never end if this were called on the scheduler thread
    // itself.
    std::thread::id id;
    absl::Notification done;
    scheduler_->ScheduleTask("probe", 0, [&] {
      id = std::this_thread::get_id();
      done.Notify();
    });
    done.WaitForNotification();
    return id;
  }

  // Starts a sync that records its outcome.
  void StartSync(SyncOutcome* outcome) {
    // Keeps the bare pointer, so the outcome must live until done has been notified. Tests
    // therefore wait for it before they leave the scope.
    client_->SyncNowIfStaleWithCallback([outcome](bool success) {
      outcome->success = success;
      outcome->done.Notify();
    });
  }

  // Registers "pkg" and the account "acct" with a fixed token.
  void RegisterPackageAndAccount() {
    ASSERT_TRUE(
        client_->RegisterPackage("pkg", std::nullopt, std::nullopt).ok());
    RegisterAccounts({"acct"});
  }

  // Replaces the accounts by these, with fixed tokens.
  void RegisterAccounts(std::vector<std::string> accounts) {
    // The view refers to this local map and is valid only during the call below.
    std::map<std::string, std::string> tokens;
    for (const std::string& account : accounts) {
      tokens[account] = "token-" + account;
    }
    client_->RegisterAccounts(MapView<std::string>(tokens));
  }

  // The flag "answer" of the account's latest configuration of "pkg", or
  // -1 when there is none.
  int64_t StoredAnswer(const std::string& account) {
    absl::StatusOr<std::unique_ptr<ConfigurationPackage>> configuration =
        client_->GetLatestConfiguration(account, "pkg");
    // Both a failed read and a configuration without the flag give -1, so the answers used in
    // tests have to be other values.
    if (!configuration.ok() || (*configuration)->flags().count("answer") == 0) {
      return -1;
    }
    return static_cast<int64_t>(
        (*configuration)->flags().at("answer").long_value());
  }

  void DestroyAndExpectNoThreadLeft() {
    // The client goes first, because it owns the event logger and shares the scheduler; dropping
    // the last scheduler reference then ends the worker. The count has to be equal again, so a
    // single leftover thread fails the test.
    client_.reset();
    event_logger_ = nullptr;
    scheduler_.reset();
    EXPECT_EQ(ThreadCount(), threads_before_);
  }

  std::filesystem::path folder_;
  int threads_before_ = 0;
  const std::shared_ptr<LogLines> lines_ = std::make_shared<LogLines>();
  const std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  std::shared_ptr<components::SchedulerImpl> scheduler_;
  std::shared_ptr<absl::Notification> upload_arrived_;
  components::EventLoggerImpl* event_logger_ = nullptr;
  std::unique_ptr<PortableVantarelClient> client_;
  struct Events {
    absl::Mutex mu;
    // Shared with the recording callback, which may still run on another thread; read it only
    // under mu.
    std::vector<NetworkEvent> seen ABSL_GUARDED_BY(mu);
  };
  const std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

TEST_F(ClientTest, RegisterSyncReadAndTearDown) {
  Assemble(&absl::Clock::GetRealClock());
  ASSERT_TRUE(client_->RegisterPackage("pkg", std::nullopt, std::nullopt).ok());
  std::map<std::string, std::string> tokens = {{"acct", "secret-token"}};
  client_->RegisterAccounts(MapView<std::string>(tokens));
  EXPECT_EQ(client_->GetLastSyncTime(), 0);
  // The package is registered but nothing has been fetched, which reads as unavailable. The
  // factory test shows the contrast: an unregistered package gives an internal error.
  EXPECT_EQ(client_->GetLatestConfiguration("acct", "pkg").status().code(),
            absl::StatusCode::kUnavailable);

  struct Outcome {
    absl::Notification done;
    bool success = false;
    std::thread::id thread;
  };
  Outcome outcome;
  client_->SyncNowIfStaleWithCallback([&outcome](bool success) {
    outcome.success = success;
    outcome.thread = std::this_thread::get_id();
    outcome.done.Notify();
  });
  // The first argument is the running number of the request, so later syncs of one test use 2 and
  // 3.
  FakeNetwork::Sent sent = network_->AnswerNext(1, SyncAnswer("pkg", 42), 200);
  EXPECT_THAT(sent.url, ::testing::HasSubstr(
                            "/experimentsandconfigs/v1/getExperimentsAndConfigs"));
  // Shows the whole way of the token, from the registered account through its provider into the
  // request header.
  EXPECT_EQ(sent.request.headers["Authorization"], "Bearer secret-token");
  outcome.done.WaitForNotification();
  EXPECT_TRUE(outcome.success);
  // The completion has to come from the scheduler's worker and not from the thread that delivered
  // the network answer.
  EXPECT_EQ(outcome.thread, SchedulerThread());

  absl::StatusOr<std::unique_ptr<ConfigurationPackage>> configuration =
      client_->GetLatestConfiguration("acct", "pkg");
  ASSERT_TRUE(configuration.ok()) << configuration.status();
  EXPECT_EQ((*configuration)->name(), "pkg");
  ASSERT_EQ((*configuration)->flags().count("answer"), 1u);
  EXPECT_EQ((*configuration)->flags().at("answer").long_value(), 42u);
  // A loose lower bound in seconds since the epoch, enough to tell a real time from the 0 reported
  // before the sync.
  EXPECT_GT(client_->GetLastSyncTime(), 1600000000);

  DestroyAndExpectNoThreadLeft();
}

TEST_F(ClientTest, FailedSyncCompletesWithFalse) {
  Assemble(&absl::Clock::GetRealClock());
  ASSERT_TRUE(client_->RegisterPackage("pkg", std::nullopt, std::nullopt).ok());
  absl::Notification done;
  // Starts as true, so the false expected below must have been written by the callback.
  bool success = true;
  client_->SyncNowIfStaleWithCallback([&](bool ok) {
    success = ok;
    done.Notify();
  });
  // A server error with an empty body. The sync runs here without any registered account and must
  // still complete.
  network_->AnswerNext(1, "", 500);
  done.WaitForNotification();
  EXPECT_FALSE(success);
  EXPECT_TRUE(lines_->Contains("1:Failed to sync now with skewbeam: "));
  DestroyAndExpectNoThreadLeft();
}

TEST_F(ClientTest, TeardownEndsATokenRequestNoProviderAnswers) {
  Assemble(&absl::Clock::GetRealClock());
  auto asked = std::make_shared<absl::Notification>();
  // The provider tells that it was asked and then lets go of the completion without calling it.
  std::map<std::string, AccessTokenProvider> providers = {
      {"acct", [asked](AccessTokenCompletion) { asked->Notify(); }}};
  client_->RegisterAccounts(MapView<AccessTokenProvider>(providers));
  // The scheduler thread blocks in the token refresh of this sync.
  PortableVantarelClient* client = client_.get();
  // Runs the sync on the worker, which leaves the test's thread free to destroy the client while
  // the worker is blocked.
  scheduler_->ScheduleTask("sync", 0, [client] { client->SyncNowIfStale(); });
  // Without this wait the teardown could stop the scheduler before the sync had begun, and the
  // test would prove nothing about the blocked request.
  asked->WaitForNotification();
  DestroyAndExpectNoThreadLeft();
}

TEST_F(ClientTest, TeardownCancelsAnUploadInFlight) {
  // A simulated clock spares the test the real minute before the upload; only the scheduler sees
  // it.
  tarno::util::SimulatedClock clock(absl::Now());
  Assemble(&clock);
  event_logger_->LogEvent(
      std::make_unique<wireless_halvern_kest_kestlog::LogEvent>());
  // The upload runs a minute after the event and then waits for an answer
  // that never comes.
  clock.AdvanceTime(absl::Seconds(61));
  // The upload must be in flight before the teardown starts, otherwise there would be nothing to
  // cancel.
  upload_arrived_->WaitForNotification();
  // Well below the upload's own 60-second limit.
  const absl::Time start = absl::Now();
  DestroyAndExpectNoThreadLeft();
  // Measured on the real clock. Staying under 30 seconds shows that the cancellation ended the
  // upload and not its own limit.
  EXPECT_LT(absl::Now() - start, absl::Seconds(30));
}

TEST_F(ClientTest, FactoryBuildsSeparateClientsAndLeavesNoThreadBehind) {
  wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo info;
  std::vector<std::unique_ptr<PortableVantarelClient>> clients;
  for (const char* name : {"first.db", "second.db"}) {
    absl::StatusOr<std::unique_ptr<PortableVantarelClient>> client =
        PortableVantarelClient::Create(
            4300, info, 1, (folder_ / name).string(), LogCallable(),
            [](NetworkEvent) {}, std::make_unique<windows::DpValueProtector>(),
            nullptr);
    ASSERT_TRUE(client.ok()) << client.status();
    clients.push_back(*std::move(client));
  }
  // Proves that the clients do run threads; without it the comparison after the clear could hold
  // for clients that never started one.
  EXPECT_GT(ThreadCount(), threads_before_);
  ASSERT_TRUE(clients[0]->RegisterPackage("pkg", "params", std::nullopt).ok());
  EXPECT_TRUE(lines_->Contains(
      "0:Successfully registered configuration package: pkg ("));
  // Separate databases: the registration is in the first one only.
  EXPECT_EQ(clients[0]->GetLatestConfiguration("", "pkg").status().code(),
            absl::StatusCode::kUnavailable);
  absl::Status unregistered =
      clients[1]->GetLatestConfiguration("", "pkg").status();
  // The second client knows nothing of the package, so the read fails as an internal error naming
  // the missing registration, not as data still to come.
  EXPECT_EQ(unregistered.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(unregistered.message()),
              ::testing::HasSubstr("NoRegistrationInfo"));
  EXPECT_EQ(clients[0]->GetLastSyncTime(), 0);
  clients.clear();
  EXPECT_EQ(ThreadCount(), threads_before_);
  // Destroying a client leaves its database in place for the next start.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "first.db"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "second.db"));
}

TEST_F(ClientTest, FactoryFailsForAStoragePathThatCannotBeOpened) {
  wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo info;
  absl::StatusOr<std::unique_ptr<PortableVantarelClient>> client =
      PortableVantarelClient::Create(
          4300, info, 1, (folder_ / "missing" / "sub" / "config.db").string(),
          LogCallable(), [](NetworkEvent) {},
          std::make_unique<windows::DpValueProtector>(), nullptr);
  EXPECT_FALSE(client.ok());
  // A failed creation hands back no client to destroy, so whatever the factory had started must
  // already be gone.
  EXPECT_EQ(ThreadCount(), threads_before_);
}

TEST_F(ClientTest, StorageResetReRegistersOnTheSchedulerThread) {
  Assemble(&absl::Clock::GetRealClock());
  ASSERT_TRUE(client_->RegisterPackage("pkg", std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(client_->CorruptDatabaseFileForTesting());
  // The next storage read fails, the storage resets the file and the
  // client registers the package again on the scheduler thread.
  EXPECT_FALSE(client_->GetLatestConfiguration("", "pkg").ok());
  lines_->Await("0:Done re-registering packages after storage file reset");
  // Checked after the closing line has arrived, because a failure would be logged before it.
  EXPECT_FALSE(lines_->Contains("Failure re-registering package"));
  DestroyAndExpectNoThreadLeft();
}

TEST_F(ClientTest, StorageResetMakesTheNextSyncDue) {
  Assemble(&absl::Clock::GetRealClock());
  RegisterPackageAndAccount();
  SyncOutcome first;
  StartSync(&first);
  network_->AnswerNext(1, SyncAnswer("pkg", 42), 200);
  first.done.WaitForNotification();
  ASSERT_TRUE(first.success);
  // A second sync right after a good one. It has to succeed without a request: nothing answers the
  // network here, so a request would also leave the wait below hanging.
  SyncOutcome not_due;
  StartSync(&not_due);
  not_due.done.WaitForNotification();
  EXPECT_TRUE(not_due.success);
  EXPECT_EQ(network_->sent().size(), 1u);

  // The reset erases the configuration and the last-sync time with it.
  ASSERT_TRUE(client_->CorruptDatabaseFileForTesting());
  // This read is what discovers the damaged file and sets off the reset; it finds no configuration
  // any more and gives -1.
  EXPECT_EQ(StoredAnswer("acct"), -1);
  // The package is registered again on the scheduler thread, so the next sync has to wait for that
  // to finish.
  lines_->Await("0:Done re-registering packages after storage file reset");
  EXPECT_EQ(client_->GetLastSyncTime(), 0);

  SyncOutcome after_reset;
  StartSync(&after_reset);
  // The request leaves on the calling thread, before the call returns.
  ASSERT_EQ(network_->sent().size(), 2u);
  network_->AnswerNext(2, SyncAnswer("pkg", 43), 200);
  after_reset.done.WaitForNotification();
  EXPECT_TRUE(after_reset.success);
  // The value 43 differs from the 42 stored before the reset, so it can only come from the new
  // answer.
  EXPECT_EQ(StoredAnswer("acct"), 43);
  DestroyAndExpectNoThreadLeft();
}

TEST_F(ClientTest, FullDiskFailsTheSyncAndKeepsTheConfiguration) {
  testing::FullDiskVfs vfs;  // the client's file is written through it
  Assemble(&absl::Clock::GetRealClock());
  RegisterPackageAndAccount();
  SyncOutcome first;
  StartSync(&first);
  network_->AnswerNext(1, SyncAnswer("pkg", 42), 200);
  first.done.WaitForNotification();
  ASSERT_TRUE(first.success);

  // A new account makes a sync due; its large answer meets a full disk.
  RegisterAccounts({"acct", "acct2"});
  // 16384 bytes hold only a sliver of the 2 MiB of flag text in the answer, so the write has to
  // fail partway.
  vfs.LimitWritesTo(16384);
  SyncOutcome full;
  StartSync(&full);
  network_->AnswerNext(2, LargeSyncAnswer("pkg", 7, 256, 4096), 200);
  full.done.WaitForNotification();
  EXPECT_FALSE(full.success);
  // Confirms that the disk refused writes, so the failed sync is not due to something else.
  EXPECT_GT(vfs.refused_writes(), 0);
  EXPECT_TRUE(lines_->Contains("2:SetAll() error: "));
  EXPECT_TRUE(lines_->Contains("database or disk is full"));
  // SQLite may roll a transaction back by itself when the disk is full, and a further explicit
  // rollback then fails with this text. Its absence shows that the storage checks for that first.
  EXPECT_FALSE(lines_->Contains("cannot rollback"));
  // A full disk is no sign of a damaged file. Resetting it here would throw away the good
  // configuration.
  EXPECT_FALSE(lines_->Contains("Attempting to reset database file"));
  // Still the 42 of the first sync and not the 7 of the failed one, so nothing of the large answer
  // was kept.
  EXPECT_EQ(StoredAnswer("acct"), 42);

  vfs.RemoveLimit();  // space returns
  SyncOutcome again;
  StartSync(&again);
  // The failed sync did not count as done, so the next one sends a third request without any
  // change of accounts.
  network_->AnswerNext(3, LargeSyncAnswer("pkg", 43, 256, 4096), 200);
  again.done.WaitForNotification();
  EXPECT_TRUE(again.success);
  EXPECT_EQ(StoredAnswer("acct"), 43);
  DestroyAndExpectNoThreadLeft();
}

// The service answers 17 MiB, one more than the network stack takes: the
// sync fails, the host hears of the new error, and nothing is applied. The
// body is made as it is sent and refused from its Content-Length, so little
// of it is ever held.
TEST_F(ClientTest, AnswerOverTheBodyLimitFailsTheSyncAndChangesNothing) {
  orvo::net::testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  // The loopback server uses a certificate made for the test, so its authority has to be added
  // before the client connects.
  kest::wininet::SetAdditionalCaFileForTesting(certificates.ca_path());
  std::atomic<int> answers{0};
  orvo::net::testing::LoopbackServer server(certificates.cert_path(),
                                            certificates.key_path());
  server.server().Post(
      "/experimentsandconfigs/v1/getExperimentsAndConfigs",
      [&answers](const httplib::Request&, httplib::Response& response) {
        // The first request gets the small valid answer, and any later one the oversized body. The
        // counter is atomic because the handler runs on the server's threads.
        if (answers.fetch_add(1) == 0) {
          response.set_content(SyncAnswer("pkg", 42), "application/x-protobuf");
          return;
        }
        constexpr size_t kSize = 17 * 1024 * 1024;
        response.set_content_provider(
            kSize, "application/x-protobuf",
            [](size_t, size_t length, httplib::DataSink& sink) {
              // One block of 64 KiB is reused for the whole body; 17 MiB would take 272 of them.
              // The minimum keeps a last, shorter piece from running past the announced length.
              static const std::string kChunk(64 * 1024, 'x');
              return sink.write(kChunk.data(), std::min(length, kChunk.size()));
            });
      });
  ASSERT_TRUE(server.Start());
  // Restores the flag when the test ends, so the loopback address does not reach later tests.
  absl::FlagSaver flags;
  // The port is known only once the server has started, so this has to come after Start and before
  // the client sends its first request.
  absl::SetFlag(&FLAGS_config_service_host,
                absl::StrCat("127.0.0.1:", server.port()));

  Assemble(&absl::Clock::GetRealClock(), /*over_loopback=*/true);
  RegisterPackageAndAccount();
  SyncOutcome first;
  StartSync(&first);
  first.done.WaitForNotification();
  ASSERT_TRUE(first.success);

  // The added account makes a sync due again; without it the second call would complete with no
  // request at all.
  RegisterAccounts({"acct", "acct2"});
  SyncOutcome oversized;
  StartSync(&oversized);
  oversized.done.WaitForNotification();
  EXPECT_FALSE(oversized.success);
  // One request for each sync: the refused answer was not asked for a second time.
  EXPECT_EQ(answers.load(), 2);
  {
    absl::MutexLock lock(&events_->mu);
    // Each response produced one event. The refused one is told apart by its code and by the
    // platform error for a file that is too large.
    ASSERT_EQ(events_->seen.size(), 2u);
    EXPECT_EQ(events_->seen[0].code, 200);
    EXPECT_EQ(events_->seen[1].code, 2);
    EXPECT_EQ(events_->seen[1].platform_error, ERROR_FILE_TOO_LARGE);
  }
  EXPECT_TRUE(lines_->Contains(
      "1:HTTPClientImpl: Response with status code: 2 (type: 0)"));
  EXPECT_EQ(StoredAnswer("acct"), 42);
  client_.reset();  // before the server, whose thread is not the client's
  kest::wininet::SetAdditionalCaFileForTesting("");
}

}  // namespace
}  // namespace portablevantarel
