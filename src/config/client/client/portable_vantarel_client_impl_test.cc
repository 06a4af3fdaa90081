// Tests of the client object over fakes of the core, the periodic-sync
// component, the HTTP component and the scheduler: registrations and their
// bounded waits, storage resets, sync completions, configuration reads and
// the teardown order.
#include "config/client/client/portable_vantarel_client_impl.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/testing/capturing_logger.h"
#include "config/core/testing/fake_scheduler.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace portablevantarel {
namespace {

using ::experiments::vantarel::BulkRegisterCallback;
using ::experiments::vantarel::ConfigurationCallback;
using ::experiments::vantarel::StatusCallback;
using ::experiments::vantarel::SyncCallback;
using ::experiments::vantarel::SyncResult;
using ::experiments::vantarel::TimePointMicros;
using ::experiments::vantarel::TokensCallback;
using ::experiments::vantarel::TokensResult;
using ::experiments::vantarel::VantarelStatus;
using ::experiments::vantarel::cpp_proto::ConfigurationPackage;
using ::experiments::vantarel::cpp_proto::RegistrationInfo;
using ::experiments::vantarel::cpp_proto::RegistrationInfos;
using ::experiments::vantarel::testing::CapturingLogger;
using ::experiments::vantarel::testing::FakeScheduler;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fakes that record what the client asks of them and give back preset answers let each test drive
// the client on its own thread. Registrations and configuration reads are answered inside the call
// or not at all, while syncs wait in the fake core until CompleteSync hands one a status.
// Completions and storage resets then become scheduler tasks, which a test finds by name and runs
// by hand. A StepLog shared by the fakes outlives them, so the teardown order can be read after
// the client and its core are gone.
constexpr char kStorageReset[] = "StorageFileReset";
// These two names have to match the ones the client schedules under. A wrong name would fail the
// RunTask assertions, but the checks that no such task exists would then pass without proving
// anything.
constexpr char kSyncNowCallback[] = "SyncNowCallback";

// The order in which the fakes saw the teardown steps.
class StepLog {
 public:
  // Locked because the fakes add steps from whichever thread tears them down; the order of the
  // entries is the order in which the lock was taken.
  void Add(std::string step) {
    absl::MutexLock lock(&mu_);
    steps_.push_back(std::move(step));
  }
  // Returns a copy, so a test can match the steps without holding the lock.
  std::vector<std::string> steps() {
    absl::MutexLock lock(&mu_);
    return steps_;
  }

 private:
  absl::Mutex mu_;
  std::vector<std::string> steps_ ABSL_GUARDED_BY(mu_);
};

// A core whose answers the test sets; a status of nullopt means never
// answering. Sync callbacks are kept for the test to complete.
class FakeVantarel : public experiments::vantarel::Vantarel {
 public:
  explicit FakeVantarel(std::shared_ptr<StepLog> steps)
      : steps_(std::move(steps)) {}
  // The core is held by shared_ptr, so this entry appears when the last holder lets go, which need
  // not be the client.
  ~FakeVantarel() override { steps_->Add("core destroyed"); }

  VantarelStatus Initialize() override { return experiments::vantarel::kOk; }
  TimePointMicros GetLastSync() override { return last_sync; }
  // Holds the callback without answering, so several syncs can be in flight at once, as the tests
  // of lost and late completions need.
  void SyncNowIfStale(SyncCallback callback) override {
    absl::MutexLock lock(&mu_);
    syncs_.push_back(std::move(callback));
  }
  // Notes the request before deciding whether to answer, so a request left without an answer is
  // still visible. An answer comes on the calling thread, before this returns.
  void GetConfigurationSnapshot(const std::string& package,
                                const std::string& account,
                                ConfigurationCallback callback) override {
    snapshot_requests.emplace_back(package, account);
    if (snapshot_status.has_value()) callback(*snapshot_status, snapshot);
  }
  void GetConfigurationSnapshot(const std::string&, const std::string&,
                                const std::string&,
                                ConfigurationCallback) override {}
  void GetCommittedConfiguration(const std::string&, const std::string&,
                                 ConfigurationCallback) override {}
  void CommitConfiguration(const std::string&, StatusCallback) override {}
  // Keeps a copy of the registration before answering, so registrations holds failed and
  // unanswered attempts too. Tests that look at re-registration therefore clear the list first.
  void RegisterPackage(std::unique_ptr<RegistrationInfo> registration,
                       StatusCallback callback) override {
    registrations.push_back(*registration);
    // A package without an entry is accepted with kOk; an entry holding nullopt means silence. The
    // count check keeps the two apart, and keeps operator[] from inserting an empty entry that
    // would silence the package from then on.
    const std::optional<VantarelStatus> answer =
        register_answers.count(registration->config_package())
            ? register_answers[registration->config_package()]
            : std::optional<VantarelStatus>(experiments::vantarel::kOk);
    // The callback runs inside the call, so the client's bounded wait is put to the test only when
    // the answer is nullopt.
    if (answer.has_value()) callback(*answer);
  }
  void RegisterPackageSync(std::unique_ptr<RegistrationInfo>,
                           StatusCallback) override {}
  void BulkRegister(std::unique_ptr<RegistrationInfos>,
                    BulkRegisterCallback) override {}
  void Unregister(std::string, StatusCallback) override {}
  void GetExperimentsForLogging(const std::string&, TokensCallback) override {}
  TokensResult GetExperimentsForLogging(const std::string&) override {
    return {};
  }
  void GetServerTriggerTokens(TokensCallback) override {}
  TokensResult GetServerTriggerTokens() override { return {}; }
  void EnableDebugMode(const std::string&, StatusCallback, StatusCallback,
                       StatusCallback) override {}
  void DisableDebugMode(StatusCallback) override {}
  // Calls all three callbacks in turn, and only the middle one has a settable status. A false
  // result from the client can therefore come from nothing but the immediate sync.
  void EnableDebugPeriodicSyncs(StatusCallback result,
                                StatusCallback initial_sync,
                                StatusCallback periodic) override {
    result(experiments::vantarel::kOk);
    initial_sync(debug_sync_status);
    periodic(experiments::vantarel::kOk);
  }
  void DisableDebugPeriodicSyncs() override { ++debug_disables; }
  void ForceSync(const SyncCallback&) override {}
  void ForceSync(SyncCallback&&) override {}
  std::string GetMirrowaxCookie() override { return ""; }
  // Shares snapshot_status and snapshot_requests with the unserialized form, so one table of
  // failures covers both. The bytes are made from snapshot as it stands at the time of the call.
  void GetSerializedConfigurationSnapshot(
      const std::string& package, const std::string& account,
      experiments::vantarel::SerializedConfigurationCallback callback)
      override {
    snapshot_requests.emplace_back(package, account);
    if (snapshot_status.has_value()) {
      callback(*snapshot_status,
               std::make_shared<const std::string>(snapshot.SerializeAsString()));
    }
  }
  void OnStorageReset() override { ++storage_resets; }

  // Completes the oldest pending sync on the calling thread.
  void CompleteSync(VantarelStatus status) {
    // The callback is moved out under the lock and called after the lock is released. A callback
    // that started another sync would otherwise block on mu_, which SyncNowIfStale takes as well.
    SyncCallback callback;
    {
      absl::MutexLock lock(&mu_);
      // With nothing pending this records a failure and returns, so the empty callback below is
      // not called. ASSERT macros return without a value, which is why this method has to be void.
      ASSERT_FALSE(syncs_.empty());
      callback = std::move(syncs_.front());
      syncs_.erase(syncs_.begin());
    }
    callback(SyncResult{status, 0});
  }
  size_t pending_syncs() {
    absl::MutexLock lock(&mu_);
    return syncs_.size();
  }

  // Set and read by the test's thread only.
  TimePointMicros last_sync = TimePointMicros::min();
  // Keyed by package name. Entries stay until changed, so a test can let a package succeed first
  // and fail on its re-registration.
  std::map<std::string, std::optional<VantarelStatus>> register_answers;
  std::vector<RegistrationInfo> registrations;
  // Nullopt leaves both configuration reads without an answer, which drives the client into its
  // deadline.
  std::optional<VantarelStatus> snapshot_status = experiments::vantarel::kOk;
  ConfigurationPackage snapshot;
  // Pairs of package and account in the core's argument order, the reverse of the client's own
  // order of account and then package.
  std::vector<std::pair<std::string, std::string>> snapshot_requests;
  VantarelStatus debug_sync_status = experiments::vantarel::kOk;
  int debug_disables = 0;
  int storage_resets = 0;

 private:
  const std::shared_ptr<StepLog> steps_;
  absl::Mutex mu_;
  // The oldest sync is at the front, and CompleteSync takes from there.
  std::vector<SyncCallback> syncs_ ABSL_GUARDED_BY(mu_);
};

// Counts each start and reports start_status at once on the calling thread. The count rises before
// the callback, so failed starts are included.
class FakeVantarelScheduler : public experiments::vantarel::VantarelScheduler {
 public:
  void StartSyncsWithSkewbeam(StatusCallback callback) override {
    ++starts;
    callback(start_status);
  }
  TimePointMicros GetLastSync() override { return TimePointMicros::min(); }

  int starts = 0;
  VantarelStatus start_status = experiments::vantarel::kOk;
};

// Sends nothing and keeps the token providers it was given, so a test can ask them for a token the
// way the real component would.
class FakePortableHTTPClient : public PortableHTTPClient {
 public:
  explicit FakePortableHTTPClient(std::shared_ptr<StepLog> steps)
      : steps_(std::move(steps)) {}

  void Post(experiments::vantarel::HTTPRequest, Completion) override {}
  std::vector<std::string> RefreshAccessTokens() override { return {}; }
  void UpdateAccountTokenProviders(
      MapView<AccessTokenProvider> providers) override {
    // Each update replaces the whole set. Without the clear, a removed account would stay, and the
    // test that registers an empty set would still find a provider.
    providers_.clear();
    for (const auto& [account, provider] : providers) {
      // The account name is copied into a string of its own, so the entry stays valid after the
      // caller's view has gone.
      providers_.emplace_back(std::string(account), provider);
    }
  }
  void Shutdown() override { steps_->Add("http shutdown"); }

  // Public so that tests can call a provider directly. What is stored is whatever the client
  // passed on, which may wrap the provider the host registered.
  std::vector<std::pair<std::string, AccessTokenProvider>> providers_;

 private:
  const std::shared_ptr<StepLog> steps_;
};

// The fake scheduler seen as the client's scheduler: tasks run only when the
// test runs them.
class FakePortableScheduler : public components::PortableScheduler {
 public:
  explicit FakePortableScheduler(std::shared_ptr<StepLog> steps)
      : steps_(std::move(steps)) {}
  bool ScheduleTask(const std::string& name, int delay,
                    std::function<void()> task) override {
    return fake.ScheduleTask(name, delay, std::move(task));
  }
  bool SchedulePeriodicTask(const std::string& name, int period,
                            std::function<void()> task) override {
    return fake.SchedulePeriodicTask(name, period, std::move(task));
  }
  void CancelTask(const std::string& name) override { fake.CancelTask(name); }
  // Records the step before stopping the inner scheduler, so the entry marks the moment the client
  // asked for the stop.
  void Stop() override {
    steps_->Add("scheduler stopped");
    fake.Stop();
  }

  // Gives tests access to run a task by name, read its delay or ask whether it is still waiting.
  FakeScheduler fake;

 private:
  const std::shared_ptr<StepLog> steps_;
};

// Builds one client over the fakes for each test. The client owns the core and the periodic-sync
// component, so the fixture keeps raw pointers to them, while the HTTP component, the scheduler
// and the logs stay with the fixture and can be examined after the client has been destroyed.
class ClientImplTest : public ::testing::Test {
 protected:
  ClientImplTest() {
    auto core = std::make_shared<FakeVantarel>(steps_);
    // Taken before ownership moves into the client, since core is null after the move. The pointer
    // is good only while client_ lives; a test that resets the client must not use core_
    // afterwards.
    core_ = core.get();
    auto vantarel_scheduler = std::make_unique<FakeVantarelScheduler>();
    vantarel_scheduler_ = vantarel_scheduler.get();
    http_ = std::make_unique<FakePortableHTTPClient>(steps_);
    // The HTTP component goes in as a plain pointer and the scheduler as a shared one, so both are
    // still there once client_ has been reset.
    client_ = std::make_unique<PortableVantarelClientImpl>(
        http_.get(), logger_, std::move(core), std::move(vantarel_scheduler),
        scheduler_, storage_path_, upload_gate_);
  }

  bool Logged(int severity, const std::string& message) {
    return logger_->Count(severity, message) > 0;
  }

  // Has to stay ahead of scheduler_, whose initializer uses it: members are initialized in the
  // order of their declaration.
  const std::shared_ptr<StepLog> steps_ = std::make_shared<StepLog>();
  const std::shared_ptr<CapturingLogger> logger_ =
      std::make_shared<CapturingLogger>();
  const std::shared_ptr<FakePortableScheduler> scheduler_ =
      std::make_shared<FakePortableScheduler>(steps_);
  const std::shared_ptr<ShutdownGate> upload_gate_ =
      std::make_shared<ShutdownGate>();
  // The fake core opens no file, so this path matters only to the corruption test, which reads the
  // file back and removes it.
  const std::string storage_path_ =
      (std::filesystem::path(::testing::TempDir()) / "client_impl_test.db")
          .string();
  FakeVantarel* core_ = nullptr;
  FakeVantarelScheduler* vantarel_scheduler_ = nullptr;
  // Outlives the client, as the core's HTTP component does.
  std::unique_ptr<FakePortableHTTPClient> http_;
  // Declared last so that it is destroyed first, while the HTTP component it points to still
  // exists.
  std::unique_ptr<PortableVantarelClientImpl> client_;
};

TEST_F(ClientImplTest, RegistrationCarriesBuildNumbersAndOnlyGivenFields) {
  ASSERT_TRUE(client_->RegisterPackage("with", "params", "skew").ok());
  ASSERT_TRUE(client_->RegisterPackage("without", std::nullopt, std::nullopt)
                  .ok());

  ASSERT_EQ(core_->registrations.size(), 2u);
  const RegistrationInfo& with = core_->registrations[0];
  EXPECT_EQ(with.config_package(), "with");
  // Compared with the library's own functions here; the second registration below pins the actual
  // value.
  EXPECT_EQ(with.version(), LibraryBuildNumber());
  EXPECT_EQ(with.baseline_cl(), LibraryBaselineCl());
  EXPECT_EQ(with.params(), "params");
  EXPECT_EQ(with.skewbeam_info(), "skew");
  EXPECT_EQ(with.log_sources_size(), 0);
  const RegistrationInfo& without = core_->registrations[1];
  // Checks presence and not content: an unset field and one set to an empty string would both read
  // as empty, yet only the unset one was left out.
  EXPECT_FALSE(without.has_params());
  EXPECT_FALSE(without.has_skewbeam_info());
  // The build sets no numbers, so both are sent as -1.
  EXPECT_EQ(without.version(), -1);
  EXPECT_EQ(without.baseline_cl(), -1);

  // Each successful registration starts the periodic syncs again, so two registrations give two
  // starts.
  EXPECT_EQ(vantarel_scheduler_->starts, 2);
  EXPECT_TRUE(Logged(0, "Registering configuration package without with version -1"));
  EXPECT_TRUE(Logged(0, "Starting periodic syncs"));
}

TEST_F(ClientImplTest, FailedOrUnansweredRegistrationIsReportedAndNotKept) {
  struct Case {
    std::string package;
    std::optional<VantarelStatus> answer;
    absl::StatusCode code;
    std::string message;
  };
  // Named statuses appear in the message by name, while the value 12 has none and gives the text
  // unknown status. NoData counts as an internal error here, unlike in a configuration read, where
  // it means unavailable. Only the missing answer turns into a deadline error.
  const std::vector<Case> cases = {
      {"p1", experiments::vantarel::NoData, absl::StatusCode::kInternal,
       "Failed to register configuration package p1: NoData"},
      {"p2", experiments::vantarel::DebugSettingsApiError,
       absl::StatusCode::kInternal,
       "Failed to register configuration package p2: DebugSettingsApiError"},
      {"p3", static_cast<VantarelStatus>(12), absl::StatusCode::kInternal,
       "Failed to register configuration package p3: unknown status"},
      {"p4", std::nullopt, absl::StatusCode::kDeadlineExceeded,
       "Package registration callback timed out for configuration package: "
       "p4"},
  };
  for (const Case& c : cases) {
    core_->register_answers[c.package] = c.answer;
    absl::Status status = client_->RegisterPackage(c.package, {}, {});
    EXPECT_EQ(status.code(), c.code) << c.package;
    EXPECT_EQ(status.message(), c.message);
  }
  // Four attempts and no start: periodic syncs begin only after a registration has succeeded.
  EXPECT_EQ(vantarel_scheduler_->starts, 0);

  // A reset re-registers only what succeeded: nothing here.
  core_->registrations.clear();
  // The first call fetches the function that the storage would hold, and the second runs it as a
  // reset would.
  client_->StorageResetCallback()();
  // The task exists even though there is nothing to register again, so the empty list below comes
  // from the task having run and not from a missing task.
  ASSERT_TRUE(scheduler_->fake.RunTask(kStorageReset));
  EXPECT_THAT(core_->registrations, IsEmpty());
}

TEST_F(ClientImplTest, StorageResetReRegistersEverySuccessInOrder) {
  ASSERT_TRUE(client_->RegisterPackage("a", "pa", {}).ok());
  ASSERT_TRUE(client_->RegisterPackage("b", {}, {}).ok());
  // The same package once more. The client keeps successes as a list without merging duplicates,
  // so the reset has to produce a, b, a.
  ASSERT_TRUE(client_->RegisterPackage("a", "pa", {}).ok());
  core_->registrations.clear();
  // The second registration now fails; the loop goes on.
  core_->register_answers["b"] = experiments::vantarel::Error;

  client_->StorageResetCallback()();
  // The core hears of the reset before any task runs.
  EXPECT_EQ(core_->storage_resets, 1);
  // A delay of 0 means the work goes to the scheduler thread without a pause, but not into the
  // storage's own call.
  EXPECT_EQ(scheduler_->fake.DelayOf(kStorageReset), 0);
  ASSERT_TRUE(scheduler_->fake.RunTask(kStorageReset));

  std::vector<std::string> packages;
  for (const RegistrationInfo& info : core_->registrations) {
    packages.push_back(info.config_package());
    // Both entries for a must still carry the parameters from their first registration, which
    // shows that the client keeps the whole request and not just the name.
    if (info.config_package() == "a") {
      EXPECT_EQ(info.params(), "pa");
    }
  }
  EXPECT_THAT(packages, ElementsAre("a", "b", "a"));
  EXPECT_TRUE(Logged(0, "Re-registering packages after storage file reset"));
  EXPECT_TRUE(Logged(1,
                     "Failure re-registering package: Failed to register "
                     "configuration package b: Error"));
  EXPECT_TRUE(
      Logged(0, "Done re-registering packages after storage file reset"));
}

TEST_F(ClientImplTest, LastSyncTimeInWholeSeconds) {
  struct Case {
    TimePointMicros last_sync;
    int64_t seconds;
  };
  // The minimum time point means no sync yet and gives 0 instead of a huge negative number. Other
  // values are cut toward zero: 1700000000.999999 seconds become 1700000000, and -1.5 seconds
  // become -1, where rounding down would give -2.
  const Case cases[] = {
      {TimePointMicros::min(), 0},
      {TimePointMicros(std::chrono::microseconds(1700000000999999)),
       1700000000},
      {TimePointMicros(std::chrono::microseconds(-1500000)), -1},
      {TimePointMicros(std::chrono::microseconds(0)), 0},
  };
  for (const Case& c : cases) {
    core_->last_sync = c.last_sync;
    EXPECT_EQ(client_->GetLastSyncTime(), c.seconds)
        << c.last_sync.time_since_epoch().count();
  }
}

TEST_F(ClientImplTest, LatestConfigurationAndItsFailures) {
  core_->snapshot.set_name("pkg");
  core_->snapshot.set_account_id("acct");
  absl::StatusOr<std::unique_ptr<ConfigurationPackage>> found =
      client_->GetLatestConfiguration("acct", "pkg");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->name(), "pkg");
  // The client was called with the account first, and the core must receive the package first. Two
  // swapped strings would compile without complaint, so the pair is checked here.
  EXPECT_THAT(core_->snapshot_requests,
              ElementsAre(std::make_pair(std::string("pkg"),
                                         std::string("acct"))));

  struct Case {
    std::optional<VantarelStatus> answer;
    absl::StatusCode code;
    std::string message;
  };
  // NoData alone maps to unavailable, telling the host that a configuration may still arrive.
  // Other statuses, including the unnamed value 12, are internal errors, and silence is a deadline
  // error. The fake still holds a filled snapshot in all four cases, so a client that ignored the
  // status would return it and fail here.
  const Case cases[] = {
      {experiments::vantarel::NoData, absl::StatusCode::kUnavailable,
       "Failed to get configuration for package pkg: NoData. Returning empty "
       "configuration."},
      {experiments::vantarel::CorruptedData, absl::StatusCode::kInternal,
       "Failed to get configuration for package pkg: CorruptedData. Returning "
       "empty configuration."},
      {static_cast<VantarelStatus>(12), absl::StatusCode::kInternal,
       "Failed to get configuration for package pkg: unknown status. "
       "Returning empty configuration."},
      {std::nullopt, absl::StatusCode::kDeadlineExceeded,
       "Get configuration callback timed out for package: pkg"},
  };
  for (const Case& c : cases) {
    // Set once per case and used by both reads below, so in the nullopt case the client runs into
    // its limit twice.
    core_->snapshot_status = c.answer;
    absl::StatusOr<std::unique_ptr<ConfigurationPackage>> result =
        client_->GetLatestConfiguration("", "pkg");
    EXPECT_EQ(result.status().code(), c.code);
    EXPECT_EQ(result.status().message(), c.message);
    // The serialized form fails alike.
    absl::StatusOr<std::shared_ptr<const std::string>> bytes =
        client_->GetLatestConfigurationBytes("", "pkg");
    EXPECT_EQ(bytes.status().code(), c.code);
    EXPECT_EQ(bytes.status().message(), c.message);
  }
}

TEST_F(ClientImplTest, LatestConfigurationBytesAreTheCoresBytes) {
  core_->snapshot.set_name("pkg");
  absl::StatusOr<std::shared_ptr<const std::string>> bytes =
      client_->GetLatestConfigurationBytes("acct", "pkg");
  ASSERT_TRUE(bytes.ok());
  // An ok status does not exclude a null pointer, so this has to stop the test before the
  // dereference below.
  ASSERT_NE(*bytes, nullptr);
  EXPECT_EQ(**bytes, core_->snapshot.SerializeAsString());
  EXPECT_THAT(core_->snapshot_requests,
              ElementsAre(std::make_pair(std::string("pkg"),
                                         std::string("acct"))));
}

TEST_F(ClientImplTest, SyncCompletionsRunFromTheSchedulerTaskAndNoneIsLost) {
  std::vector<std::string> calls;
  client_->SyncNowIfStaleWithCallback(
      [&calls](bool ok) { calls.push_back(ok ? "first:true" : "first:false"); });
  client_->SyncNowIfStaleWithCallback(
      [&calls](bool ok) { calls.push_back(ok ? "second:true" : "second:false"); });
  // Both calls reached the core as syncs of their own; the client does not merge them.
  ASSERT_EQ(core_->pending_syncs(), 2u);

  core_->CompleteSync(experiments::vantarel::kOk);
  // Completes the second sync, since the first has already left the front of the list.
  core_->CompleteSync(experiments::vantarel::NoData);
  // Not on the completing thread: only the scheduler task calls them.
  EXPECT_THAT(calls, IsEmpty());
  EXPECT_EQ(scheduler_->fake.DelayOf(kSyncNowCallback), 0);
  // One run of the task has to deliver both results. Both completions use the same task name, so a
  // client that put its callback into the task itself could lose one of them.
  ASSERT_TRUE(scheduler_->fake.RunTask(kSyncNowCallback));
  // Each caller gets the result of its own sync, in the order of completion.
  EXPECT_THAT(calls, ElementsAre("first:true", "second:false"));
  EXPECT_TRUE(Logged(1, "Failed to sync now with skewbeam: NoData"));
  EXPECT_TRUE(Logged(0, "Syncing now if stale"));
}

TEST_F(ClientImplTest, SyncWithoutCompletionSchedulesNothing) {
  client_->SyncNowIfStale();
  core_->CompleteSync(experiments::vantarel::Error);
  // With no callback there is nothing to deliver, so no task may appear, yet the failure is still
  // logged.
  EXPECT_FALSE(scheduler_->fake.HasTask(kSyncNowCallback));
  EXPECT_TRUE(Logged(1, "Failed to sync now with skewbeam: Error"));
}

TEST_F(ClientImplTest, AccountTokensReachTheHttpComponentAndRestartSyncs) {
  std::map<std::string, std::string> tokens = {{"acct", "tok"}};
  client_->RegisterAccounts(MapView<std::string>(tokens));
  ASSERT_EQ(http_->providers_.size(), 1u);
  EXPECT_EQ(http_->providers_[0].first, "acct");
  std::optional<absl::StatusOr<std::string>> answer;
  // Plain token strings reach the HTTP component as providers. Calling one must give the token
  // back at once, since nothing in this test would run a delayed answer.
  http_->providers_[0].second(
      [&answer](absl::StatusOr<std::string> token) { answer = token; });
  ASSERT_TRUE(answer.has_value() && answer->ok());
  EXPECT_EQ(**answer, "tok");

  // An empty set of accounts takes the former provider away and still restarts the periodic syncs,
  // hence two starts in all.
  client_->RegisterAccounts(MapView<std::string>());
  EXPECT_THAT(http_->providers_, IsEmpty());
  EXPECT_EQ(vantarel_scheduler_->starts, 2);
}

TEST_F(ClientImplTest, PeriodicSyncStartFailureIsLogged) {
  vantarel_scheduler_->start_status = experiments::vantarel::Error;
  // The registration itself needs no account for this; the start that follows it fails, and the
  // log is where the host learns of it.
  client_->RegisterAccounts(MapView<std::string>());
  EXPECT_TRUE(Logged(1,
                     "Failed to schedule recurring syncs with skewbeam after "
                     "registerting accounts: Error"));
}

TEST_F(ClientImplTest, DebugPeriodicSyncsReportTheImmediateSync) {
  EXPECT_TRUE(client_->EnableDebugPeriodicSyncs());
  // The other two callbacks still report kOk, so the false below comes from the immediate sync
  // alone.
  core_->debug_sync_status = experiments::vantarel::DebugSettingsApiError;
  EXPECT_FALSE(client_->EnableDebugPeriodicSyncs());
  client_->DisableDebugPeriodicSyncs();
  EXPECT_EQ(core_->debug_disables, 1);
}

TEST_F(ClientImplTest, CorruptingTheDatabaseFile) {
  EXPECT_TRUE(client_->CorruptDatabaseFileForTesting());
  std::ifstream in(storage_path_);
  // The extra parentheses around the first argument are needed; without them the line would
  // declare a function.
  std::string content((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
  // The comparison is with the whole file, so the former content must have been replaced and not
  // merely added to.
  EXPECT_EQ(content, "debug corrupt data");
  EXPECT_TRUE(Logged(0, "Attempting to corrupt database file: " + storage_path_));
  // Keeps the damaged file from staying in the shared temporary folder.
  std::remove(storage_path_.c_str());
}

TEST(ClientImplStandaloneTest, CorruptingAnUnopenableFileFails) {
  auto steps = std::make_shared<StepLog>();
  auto logger = std::make_shared<CapturingLogger>();
  FakePortableHTTPClient http(steps);
  // Built by hand instead of through the fixture because the path is the point of the test. The
  // HTTP fake is declared before the client and so outlives it.
  PortableVantarelClientImpl client(
      &http, logger, std::make_shared<FakeVantarel>(steps),
      std::make_unique<FakeVantarelScheduler>(),
      std::make_shared<FakePortableScheduler>(steps),
      "/nonexistent-folder/sub/db");
  EXPECT_FALSE(client.CorruptDatabaseFileForTesting());
  bool failure_logged = false;
  for (const std::string& message : logger->messages()) {
    // Finding the text at position 0 makes this a prefix check; the rest of the message is left
    // open.
    if (message.rfind("Failure corrupting database file: ", 0) == 0) {
      failure_logged = true;
    }
  }
  EXPECT_TRUE(failure_logged);
}

TEST_F(ClientImplTest, LogKeepsTheSeverity) {
  client_->Log(2, "boom");
  // An unusual severity has to pass through as it is, neither clamped nor mapped to another level.
  client_->Log(7, "odd");
  EXPECT_TRUE(Logged(2, "boom"));
  EXPECT_TRUE(Logged(7, "odd"));
}

TEST_F(ClientImplTest, TeardownOrderAndNothingReachesTheClientAfterwards) {
  client_->SyncNowIfStaleWithCallback([](bool) { ADD_FAILURE(); });
  // Taken while the client still exists, because the test calls it after the destruction.
  std::function<void()> reset = client_->StorageResetCallback();
  // A pending completion task is dropped uncalled.
  client_->SyncNowIfStaleWithCallback([](bool) { ADD_FAILURE(); });
  // Completes the older of the two syncs. At teardown one callback thus waits in a scheduler task
  // and the other still sits in the core, and neither may be called.
  core_->CompleteSync(experiments::vantarel::kOk);
  ASSERT_TRUE(scheduler_->fake.HasTask(kSyncNowCallback));

  client_.reset();
  // The scheduler stops first, so that no task runs against a client being taken apart; the HTTP
  // component follows, and the core goes last. From here on core_ points to a destroyed object, so
  // only the steps and the scheduler are examined.
  EXPECT_THAT(steps_->steps(), ElementsAre("scheduler stopped",
                                           "http shutdown", "core destroyed"));
  EXPECT_FALSE(scheduler_->fake.HasTask(kSyncNowCallback));
  // A reset after destruction began reaches no client.
  reset();
  EXPECT_FALSE(scheduler_->fake.HasTask(kStorageReset));
}

TEST_F(ClientImplTest, SyncFinishingAfterTeardownIsDropped) {
  // The core keeps the sync callback beyond the client.
  auto core = std::make_shared<FakeVantarel>(steps_);
  FakeVantarel* core_ptr = core.get();
  // The core is passed as a copy of the pointer and not moved, so the test's own reference keeps
  // it alive after the reset. This client is a second one beside the fixture's and shares its
  // scheduler and HTTP fake.
  auto client = std::make_unique<PortableVantarelClientImpl>(
      http_.get(), logger_, core, std::make_unique<FakeVantarelScheduler>(),
      scheduler_, storage_path_);
  client->SyncNowIfStaleWithCallback([](bool) { ADD_FAILURE(); });
  client.reset();
  // The callback now runs with its client gone, so it must notice that before touching any member.
  core_ptr->CompleteSync(experiments::vantarel::kOk);
  EXPECT_FALSE(scheduler_->fake.HasTask(kSyncNowCallback));
}

TEST_F(ClientImplTest, TeardownAnswersTokenRequestsAProviderNeverAnswers) {
  AccessTokenCompletion held;  // the provider never calls it by itself
  // The lambda stores the completion and returns, which makes a provider that accepts a request
  // and leaves it open.
  std::map<std::string, AccessTokenProvider> providers = {
      {"acct", [&held](AccessTokenCompletion done) { held = std::move(done); }}};
  client_->RegisterAccounts(MapView<AccessTokenProvider>(providers));
  ASSERT_EQ(http_->providers_.size(), 1u);
  // A copy of the function the HTTP component received, which has to stay callable after the
  // client is destroyed.
  AccessTokenProvider guarded = http_->providers_[0].second;

  std::vector<absl::Status> answers;
  auto record = [&answers](absl::StatusOr<std::string> token) {
    answers.push_back(token.status());
  };
  guarded(record);
  // The request did reach the host's provider; without this check the cancellation below could
  // come from a request that was never passed on.
  ASSERT_TRUE(held != nullptr);
  EXPECT_THAT(answers, IsEmpty());

  client_.reset();
  // Exactly one answer, given during the teardown. An HTTP thread waiting for this token would
  // otherwise never be released.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(absl::IsCancelled(answers[0]));
  // The provider's late answer is dropped; later requests end at once.
  held(std::string("late"));
  guarded(record);
  // Two answers in all: the cancellation at teardown and the one for the new request. A third
  // would mean that the late token had got through as well.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(absl::IsCancelled(answers[1]));
}

TEST_F(ClientImplTest, TeardownClosesTheUploadGate) {
  bool cancelled = false;
  // While the gate is open, Add accepts a cancel function. The teardown runs it, and from then on
  // Add returns an empty result, so no new upload can begin behind the client's back.
  ASSERT_TRUE(upload_gate_->Add([&cancelled] { cancelled = true; }));
  client_.reset();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(upload_gate_->Add([] {}).has_value());
}

}  // namespace
}  // namespace portablevantarel
