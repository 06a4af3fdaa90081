// Tests of package registration: the stored record, the fetch reason and the
// sync it asks for, bulk registration, unregistration and their telemetry.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/time/time.h"
#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/vantarel_log.pb.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent;

// Runs registrations through the core and checks the status given to the callback, the bytes left
// in the fake storage, the telemetry event and the sync that follows. Reg builds registrations by
// copy and change, and ChangeCase pairs a stored one with a new one. The fixture's wrappers turn
// callback calls into return values, which works because those callbacks run before the call
// returns. RunQueuedSync then fires the scheduled task by hand and reads the trigger back from the
// posted request. A test that uses OnlyEvent again must clear events_ first, since it expects
// exactly one event.
constexpr char kQueuedSyncTask[] = "VantarelQueuedSync";
// Bytes that do not parse as any message: a truncated length-delimited field.
constexpr char kGarbage[] = "\x0a\x05zz";

// A server answer that applies nothing.
std::string OkResponseBody() {
  skewbeam::ExperimentsAndConfigsResponse response;
  response.set_server_configuration_version(1);
  return response.SerializeAsString();
}

// A registration, written as the test reads it.
struct Reg {
  // The defaults form a valid registration, so a test names just the fields that matter to it.
  std::string package = "p";
  int64_t version = 1;
  std::string params;
  std::vector<std::string> log_sources = {"a"};
  int64_t baseline_cl = 0;
  std::string skewbeam_info;

  // The setters are const and return a changed copy, so calls can be chained, as in
  // Reg().Version(2).Params("x"), without altering the base.
  Reg Package(std::string v) const { return With(&Reg::package, v); }
  Reg Version(int64_t v) const { return With(&Reg::version, v); }
  Reg Params(std::string v) const { return With(&Reg::params, v); }
  Reg LogSources(std::vector<std::string> v) const {
    return With(&Reg::log_sources, v);
  }
  Reg BaselineCl(int64_t v) const { return With(&Reg::baseline_cl, v); }
  Reg SkewbeamInfo(std::string v) const {
    return With(&Reg::skewbeam_info, v);
  }

  // T is deduced from both the member pointer and the value, so the two types must match exactly;
  // this is why Version takes an int64_t.
  template <typename T>
  Reg With(T Reg::*member, T value) const {
    Reg copy = *this;
    copy.*member = std::move(value);
    return copy;
  }

  cpp_proto::RegistrationInfo Proto() const {
    cpp_proto::RegistrationInfo info;
    // An empty or zero value leaves its field unset instead of storing a default. A Reg with an
    // empty package therefore gives a record whose has_config_package() is false, which the core
    // treats like a new application.
    if (!package.empty()) info.set_config_package(package);
    info.set_version(version);
    if (!params.empty()) info.set_params(params);
    // Empty sources are added too, because the test of refused registrations needs them.
    for (const std::string& source : log_sources) info.add_log_sources(source);
    if (baseline_cl != 0) info.set_baseline_cl(baseline_cl);
    if (!skewbeam_info.empty()) info.set_skewbeam_info(skewbeam_info);
    return info;
  }
};

// What a sync request carries of its trigger.
struct SentSync {
  int fetch_reason;
  std::string fetch_config_package;
  // The query repeats the fetch reason, so a test can compare it with the one in the body.
  std::string url;
};

class RegistrationTest : public VantarelImplTest {
 protected:
  // The lambda writes to a local by reference, which is valid only while this call runs. A
  // callback that came later would write to a dead variable, so a missing status is reported here
  // and replaced by Error.
  VantarelStatus Register(const cpp_proto::RegistrationInfo& info) {
    std::optional<VantarelStatus> status;
    core_->RegisterPackage(
        std::make_unique<cpp_proto::RegistrationInfo>(info),
        [&status](VantarelStatus s) { status = s; });
    EXPECT_TRUE(status.has_value()) << "callback not called at once";
    return status.value_or(Error);
  }

  // The map key and the package inside the registration are independent: statuses are returned
  // under the key, while storage uses the package.
  BulkRegisterResult Bulk(
      const std::map<std::string, cpp_proto::RegistrationInfo>& entries) {
    auto infos = std::make_unique<cpp_proto::RegistrationInfos>();
    for (const auto& [key, info] : entries) {
      (*infos->mutable_infos())[key] = info;
    }
    std::optional<BulkRegisterResult> result;
    core_->BulkRegister(std::move(infos), [&result](BulkRegisterResult r) {
      result = std::move(r);
    });
    EXPECT_TRUE(result.has_value()) << "callback not called at once";
    return result.value_or(BulkRegisterResult{Error, {}});
  }

  VantarelStatus Unregister(const std::string& package) {
    std::optional<VantarelStatus> status;
    core_->Unregister(package, [&status](VantarelStatus s) { status = s; });
    EXPECT_TRUE(status.has_value()) << "callback not called at once";
    return status.value_or(Error);
  }

  // Writes behind the core's back, so the record exists without an event or a queued sync.
  void Store(const cpp_proto::RegistrationInfo& info) {
    storage_->Put(RegisteredPackageKey(info.config_package()),
                  info.SerializeAsString());
  }

  // Runs the queued sync, if one is scheduled, and returns what its request
  // carried.
  std::optional<SentSync> RunQueuedSync() {
    // Runs the task at once without waiting for its delay. The result is nullopt when no task is
    // scheduled and also when nothing has been posted.
    if (!scheduler_->RunTask(kQueuedSyncTask)) return std::nullopt;
    const std::vector<HTTPRequest> requests = http_->requests();
    if (requests.empty()) return std::nullopt;
    skewbeam::ExperimentsAndConfigsRequest request;
    // The newest request is read, so earlier ones in the same test do not matter.
    EXPECT_TRUE(request.ParseFromString(requests.back().body));
    return SentSync{request.fetch_reason(), request.fetch_config_package(),
                    requests.back().url};
  }

  // The only telemetry event sent so far, which must carry `code`.
  VantarelLogEvent OnlyEvent(int code) {
    const auto events = events_->events();
    // EXPECT is used because ASSERT cannot return from a function with a result. Without an event,
    // the caller gets an empty message and its own checks fail.
    EXPECT_EQ(events.size(), 1u);
    VantarelLogEvent event;
    if (events.empty()) return event;
    EXPECT_EQ(events.back().event_code(), code);
    EXPECT_TRUE(event.ParseFromString(events.back().source_extension()));
    return event;
  }
};

struct ChangeCase {
  // Makes failure messages show the case name instead of the raw bytes of the struct.
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

  const char* name;
  std::optional<Reg> stored;  // nullopt: nothing stored
  Reg next;
  // 0 means no sync; 6 is a new application, 7 a changed version and 8 changed params.
  int want_reason;
  // Independent of the reason: a change of log sources alone is written with reason 0.
  bool want_write;
};

class RegistrationChangeTest
    : public RegistrationTest,
      public ::testing::WithParamInterface<ChangeCase> {};

// The fetch reason decides the queued sync; the log-source comparison alone
// decides whether an unchanged-reason registration is written.
TEST_P(RegistrationChangeTest, ReasonWriteAndQueuedSync) {
  const ChangeCase& c = GetParam();
  if (c.stored.has_value()) {
    // The key is fixed here because one case stores a record without a package, for which Store
    // would build a different key.
    storage_->Put("registered_package/p",
                  c.stored->Proto().SerializeAsString());
  }
  const std::string before = storage_->Value("registered_package/p");
  // Taken after the record is seeded, so the difference counts just the core's own writes.
  const int writes_before = storage_->write_calls();

  EXPECT_EQ(Register(c.next.Proto()), kOk);

  EXPECT_EQ(storage_->write_calls() - writes_before, c.want_write ? 1 : 0);
  // A write replaces the whole record with the new registration and merges nothing from the old
  // one.
  EXPECT_EQ(storage_->Value("registered_package/p"),
            c.want_write ? c.next.Proto().SerializeAsString() : before);
  const VantarelLogEvent event = OnlyEvent(VantarelLogEvent::REGULAR_REGISTER);
  // Without a reason the field is left unset, whereas the summary of a bulk registration sets it
  // to 0.
  EXPECT_EQ(event.application_info().has_fetch_reason(), c.want_reason != 0);
  EXPECT_EQ(event.application_info().fetch_reason(), c.want_reason);
  EXPECT_FALSE(event.has_vantarel_api_error_info());

  const std::optional<SentSync> sync = RunQueuedSync();
  if (c.want_reason == 0) {
    EXPECT_FALSE(sync.has_value());
  } else {
    ASSERT_TRUE(sync.has_value());
    EXPECT_EQ(sync->fetch_reason, c.want_reason);
    EXPECT_EQ(sync->fetch_config_package, "p");
    EXPECT_TRUE(absl::StrContains(
        sync->url, "?r=" + std::to_string(c.want_reason) + "&c=27"))
        << sync->url;
  }
}

// The checks run in order: missing record, version, params. VersionAndParams therefore yields 7,
// not 8. ParamsLength adds a null byte to "x", a difference that comparing C strings would miss.
// In RepeatedSourceCountsAsEqual both lists have two entries and each "a" is found in {a, b}, so
// nothing is written. The last case changes fields that are not compared, so the stored record
// keeps its old values.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationChangeTest,
    ::testing::ValuesIn(std::vector<ChangeCase>{
        {"New", std::nullopt, Reg(), 6, true},
        {"StoredWithoutPackage", Reg().Package("").Version(3),
         Reg().Version(3), 6, true},
        {"Unchanged", Reg(), Reg(), 0, false},
        {"LogSourcesOnly", Reg(), Reg().LogSources({"a", "b"}), 0, true},
        {"VersionAndParams", Reg(), Reg().Version(2).Params("x"), 7, true},
        {"ParamsContent", Reg().Params("xy"), Reg().Params("xz"), 8, true},
        {"ParamsLength", Reg().Params("x"),
         Reg().Params(std::string("x\0", 2)), 8, true},
        {"RepeatedSourceCountsAsEqual", Reg().LogSources({"a", "b"}),
         Reg().LogSources({"a", "a"}), 0, false},
        {"SourceOrderIgnored", Reg().LogSources({"a", "b"}),
         Reg().LogSources({"b", "a"}), 0, false},
        {"FewerSources", Reg().LogSources({"a", "b"}),
         Reg().LogSources({"a"}), 0, true},
        {"SourcesChangeWithVersion", Reg(),
         Reg().Version(5).LogSources({"z"}), 7, true},
        {"BaselineAndSkewbeamInfoIgnored", Reg(),
         Reg().BaselineCl(9).SkewbeamInfo("s"), 0, false},
    }));

TEST_F(RegistrationTest, RefusesNamesThatBreakKeysOrTokens) {
  const struct {
    const char* name;
    Reg reg;
  } kCases[] = {
      {"empty package", Reg().Package("")},
      {"empty log source", Reg().LogSources({"a", ""})},
      {"slash in package", Reg().Package("p/q")},
      {"colon in package", Reg().Package("p:q")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case sends its own event, and OnlyEvent accepts just one.
    events_->Clear();
    EXPECT_EQ(Register(c.reg.Proto()), InvalidArgument);
    const VantarelLogEvent event =
        OnlyEvent(VantarelLogEvent::REGULAR_REGISTER);
    EXPECT_EQ(event.vantarel_api_error_info().error_code(), 29500);
    // Names are checked before the stored record is read, so no reason has been worked out yet.
    EXPECT_FALSE(event.application_info().has_fetch_reason());
  }
  // Checked after the loop, so it covers all the cases together.
  EXPECT_EQ(storage_->write_calls(), 0);
  EXPECT_THAT(storage_->Contents(), IsEmpty());
  EXPECT_FALSE(scheduler_->HasTask(kQueuedSyncTask));
  // Failures are reported, not logged.
  EXPECT_THAT(logger_->lines(), IsEmpty());
}

TEST_F(RegistrationTest, StorageFailures) {
  {
    SCOPED_TRACE("unreadable");
    // A failed read must not pass for a missing record, or the new registration would overwrite
    // one that may be intact.
    storage_->FailGet("registered_package/p");
    EXPECT_EQ(Register(Reg().Proto()), FileReadError);
    EXPECT_EQ(storage_->write_calls(), 0);
    storage_->ClearFailures();
  }
  {
    SCOPED_TRACE("unparsable: deleted, and the next registration is new");
    storage_->Put("registered_package/p", kGarbage);
    // The core empties the bad record, which deletes its key, and returns before deciding on a
    // reason. The second call then finds nothing stored and succeeds as a new application.
    EXPECT_EQ(Register(Reg().Proto()), CorruptedData);
    EXPECT_FALSE(storage_->Contains("registered_package/p"));
    EXPECT_FALSE(scheduler_->HasTask(kQueuedSyncTask));
    EXPECT_EQ(Register(Reg().Proto()), kOk);
    EXPECT_TRUE(scheduler_->HasTask(kQueuedSyncTask));
    // The last block checks that no task is scheduled, so this one must not be left over.
    scheduler_->CancelTask(kQueuedSyncTask);
  }
  {
    SCOPED_TRACE("write fails: the reason is still reported, no sync");
    events_->Clear();
    storage_->FailWrites(true);
    // Nothing is stored for "q", so the reason is already 6 when the write fails. The event
    // carries both the reason and the error.
    EXPECT_EQ(Register(Reg().Package("q").Proto()), FileWriteError);
    const VantarelLogEvent event =
        OnlyEvent(VantarelLogEvent::REGULAR_REGISTER);
    EXPECT_EQ(event.application_info().fetch_reason(), 6);
    EXPECT_EQ(event.vantarel_api_error_info().error_code(), 29511);
    EXPECT_FALSE(storage_->Contains("registered_package/q"));
    EXPECT_FALSE(scheduler_->HasTask(kQueuedSyncTask));
  }
}

TEST_F(RegistrationTest, EventDescribesTheRegistration) {
  // Each storage read takes 25 ms of core time.
  storage_->SetGetHook(
      [this](const std::string&) { clock_->Advance(absl::Milliseconds(25)); });
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1.
  const Reg reg = Reg().Version(4294967297).LogSources({"x", "y"});
  EXPECT_EQ(Register(reg.Proto()), kOk);
  const VantarelLogEvent event = OnlyEvent(VantarelLogEvent::REGULAR_REGISTER);
  const auto& info = event.application_info();
  EXPECT_EQ(info.package_name(), "p");
  EXPECT_EQ(info.package_version(), 1);  // the low 32 bits
  EXPECT_THAT(info.log_source_name(), ElementsAre("x", "y"));
  // 25 ms means one storage read between the start time and the measurement; a second read would
  // make it 50.
  EXPECT_EQ(info.operation_execution_ms(), 25);
}

TEST_F(RegistrationTest, NullRegistrationIsAnInvalidArgument) {
  std::optional<VantarelStatus> status;
  core_->RegisterPackage(nullptr, [&status](VantarelStatus s) { status = s; });
  EXPECT_EQ(status, InvalidArgument);
  // Without the reset, the status of the first call would satisfy the second check even if the
  // second callback never ran.
  status.reset();
  core_->RegisterPackageSync(nullptr,
                             [&status](VantarelStatus s) { status = s; });
  EXPECT_EQ(status, InvalidArgument);
  EXPECT_EQ(http_->requests().size(), 0u);
}

TEST_F(RegistrationTest, QueuedSyncLogsItsOutcome) {
  EXPECT_EQ(Register(Reg().Proto()), kOk);
  ASSERT_TRUE(RunQueuedSync().has_value());
  // The log line comes from the callback that the core queued itself, so it appears after the
  // response, long after Register returned.
  ASSERT_TRUE(http_->CompleteNext(200, OkResponseBody()));
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "RegisterPackage: Sync completed with status Ok"),
            1);
}

TEST_F(RegistrationTest, RegisterPackageSyncReportsTheSyncOutcome) {
  // A list instead of a single status shows both that the callback has not run yet and that it
  // runs once per call.
  std::vector<VantarelStatus> statuses;
  auto record = [&statuses](VantarelStatus s) { statuses.push_back(s); };

  core_->RegisterPackageSync(
      std::make_unique<cpp_proto::RegistrationInfo>(Reg().Proto()), record);
  // The registration is stored and its event sent; the callback waits for
  // the sync, which was sent at once, not queued.
  EXPECT_THAT(statuses, IsEmpty());
  EXPECT_TRUE(storage_->Contains("registered_package/p"));
  EXPECT_FALSE(scheduler_->HasTask(kQueuedSyncTask));
  ASSERT_EQ(http_->requests().size(), 1u);
  skewbeam::ExperimentsAndConfigsRequest request;
  ASSERT_TRUE(request.ParseFromString(http_->requests()[0].body));
  EXPECT_EQ(request.fetch_reason(), 6);
  EXPECT_EQ(request.fetch_config_package(), "p");
  // The event goes out before the sync starts, so it is present while the request is still open.
  ASSERT_EQ(events_->events().size(), 1u);
  EXPECT_EQ(events_->events()[0].event_code(), VantarelLogEvent::REGISTER_SYNC);

  ASSERT_TRUE(http_->CompleteNext(200, OkResponseBody()));
  EXPECT_THAT(statuses, ElementsAre(kOk));
  EXPECT_EQ(
      logger_->Count(Logger::kInfo,
                     "RegisterPackageSync: Sync completed with status Ok"),
      1);

  // Unchanged now: answered at once, without a sync.
  core_->RegisterPackageSync(
      std::make_unique<cpp_proto::RegistrationInfo>(Reg().Proto()), record);
  EXPECT_THAT(statuses, ElementsAre(kOk, kOk));
  EXPECT_EQ(http_->requests().size(), 1u);
}

TEST_F(RegistrationTest, BulkRegisterQueuesOneSyncWithTheHighestReason) {
  // Keys name the entries; each registration is stored under its own name.
  Store(Reg().Package("p1").Proto());
  Store(Reg().Package("p2").Proto());
  Store(Reg().Package("p3").Proto());
  // The reasons are 7, 8 and 8, visited in key order. k2 raises the highest from 7 to 8, and k3
  // only equals it, so k2 keeps it. The sync names the map key "k2", not the package "p2".
  const BulkRegisterResult result = Bulk({
      {"k1", Reg().Package("p1").Version(2).Proto()},  // 7
      {"k2", Reg().Package("p2").Params("x").Proto()},  // 8
      {"k3", Reg().Package("p3").Params("y").Proto()},  // 8
  });
  EXPECT_EQ(result.status, kOk);
  EXPECT_THAT(result.statuses,
              ElementsAre(Pair("k1", kOk), Pair("k2", kOk), Pair("k3", kOk)));
  // An entry whose reason does not win is stored all the same.
  EXPECT_EQ(storage_->Value("registered_package/p3"),
            Reg().Package("p3").Params("y").Proto().SerializeAsString());

  const VantarelLogEvent event = OnlyEvent(VantarelLogEvent::BULK_REGISTER);
  EXPECT_EQ(event.application_info().package_name(), "k2");
  EXPECT_EQ(event.application_info().fetch_reason(), 8);
  EXPECT_TRUE(event.application_info().has_operation_execution_ms());
  ASSERT_EQ(event.bulk_application_info_size(), 3);
  EXPECT_EQ(event.bulk_application_info(0).package_name(), "p1");
  EXPECT_EQ(event.bulk_application_info(0).fetch_reason(), 7);
  // Entries are filled with an elapsed time of -1, which leaves the field unset; the time of the
  // whole call is in application_info.
  EXPECT_FALSE(event.bulk_application_info(0).has_operation_execution_ms());
  EXPECT_FALSE(event.has_vantarel_api_error_info());

  const std::optional<SentSync> sync = RunQueuedSync();
  ASSERT_TRUE(sync.has_value());
  EXPECT_EQ(sync->fetch_reason, 8);
  EXPECT_EQ(sync->fetch_config_package, "k2");
  EXPECT_EQ(http_->requests().size(), 1u);
  ASSERT_TRUE(http_->CompleteNext(200, OkResponseBody()));
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "BulkRegister: sync completed with status Ok"),
            1);
}

TEST_F(RegistrationTest, BulkRegisterReportsEachEntry) {
  // Entry "c" registers the package "bad" and so meets this record.
  storage_->Put("registered_package/bad", kGarbage);
  const BulkRegisterResult result = Bulk({
      {"a", Reg().Package("a").Proto()},
      {"b", Reg().Package("").Proto()},
      {"c", Reg().Package("bad").Proto()},
      {"d", Reg().Package("d").Proto()},
  });
  // The last failure in key order.
  EXPECT_EQ(result.status, CorruptedData);
  EXPECT_THAT(result.statuses,
              ElementsAre(Pair("a", kOk), Pair("b", InvalidArgument),
                          Pair("c", CorruptedData), Pair("d", kOk)));
  // A failed entry does not stop the loop: "d" is stored although "b" and "c" failed before it.
  EXPECT_TRUE(storage_->Contains("registered_package/a"));
  EXPECT_TRUE(storage_->Contains("registered_package/d"));
  EXPECT_FALSE(storage_->Contains("registered_package/bad"));

  const VantarelLogEvent event = OnlyEvent(VantarelLogEvent::BULK_REGISTER);
  EXPECT_EQ(event.vantarel_api_error_info().error_code(), 29507);
  // Entries that failed the name checks are not described.
  ASSERT_EQ(event.bulk_application_info_size(), 3);
  // "a" and "d" are both new with reason 6, and the first one keeps it.
  EXPECT_EQ(event.application_info().package_name(), "a");
  EXPECT_EQ(event.application_info().fetch_reason(), 6);
}

TEST_F(RegistrationTest, BulkRegisterWithNothingToSync) {
  Store(Reg().Proto());
  const struct {
    const char* name;
    std::map<std::string, cpp_proto::RegistrationInfo> entries;
  } kCases[] = {
      {"empty", {}},
      {"unchanged", {{"p", Reg().Proto()}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    events_->Clear();
    const BulkRegisterResult result = Bulk(c.entries);
    EXPECT_EQ(result.status, kOk);
    EXPECT_EQ(result.statuses.size(), c.entries.size());
    const VantarelLogEvent event = OnlyEvent(VantarelLogEvent::BULK_REGISTER);
    // The summary fields are set even when no entry asked for a sync, so they are present with an
    // empty name and reason 0.
    EXPECT_TRUE(event.application_info().has_package_name());
    EXPECT_EQ(event.application_info().package_name(), "");
    EXPECT_TRUE(event.application_info().has_fetch_reason());
    EXPECT_EQ(event.application_info().fetch_reason(), 0);
    EXPECT_FALSE(scheduler_->HasTask(kQueuedSyncTask));
  }
}

TEST_F(RegistrationTest, UnregisterDeletesEveryRecordOfThePackageOnly) {
  PutRegistration("p", {"ls"});
  // "pq" begins with "p", so deleting by a prefix without the closing slash would take its
  // snapshots as well.
  PutRegistration("pq", {"ls"});
  PutCommitted("p", "token-p", "trigger-p");
  PutCommitted("pq", "token-pq", "trigger-pq");
  for (const char* key :
       {"uncommitted_packages/p/", "uncommitted_packages/p/acct",
        "uncommitted_packages/pq/", "uncommitted_packages/pq/acct"}) {
    storage_->Put(key, "x");
  }

  EXPECT_EQ(Unregister("p"), kOk);

  std::vector<std::string> keys;
  // The full list of remaining keys is compared, which catches both a record of "p" left behind
  // and one of "pq" deleted by mistake.
  for (const auto& [key, value] : storage_->Contents()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("committed_packages/pq",
                                "registered_package/pq",
                                "uncommitted_packages/pq/",
                                "uncommitted_packages/pq/acct"));
  // The caches were rebuilt from what is left.
  EXPECT_TRUE(peer_->HasCaches());
  EXPECT_EQ(peer_->CacheStatuses(), std::make_pair(kOk, kOk));
  const VantarelLogEvent event = OnlyEvent(VantarelLogEvent::UNREGISTER);
  EXPECT_EQ(event.application_info().package_name(), "p");
  EXPECT_TRUE(event.application_info().has_operation_execution_ms());
  EXPECT_FALSE(event.has_vantarel_api_error_info());

  // Never registered: nothing to delete.
  EXPECT_EQ(Unregister("other"), kOk);
}

TEST_F(RegistrationTest, UnregisterFailures) {
  PutRegistration("p", {"ls"});
  // "p/x" would otherwise reach p's snapshots of accounts beginning "x/".
  storage_->Put("uncommitted_packages/p/x/y", "x");
  // Compared at the end, after the refused names and the failed write, to show that none of them
  // changed anything.
  const auto contents = storage_->Contents();
  for (const char* package : {"", "p/x", "p:x"}) {
    SCOPED_TRACE(package);
    events_->Clear();
    EXPECT_EQ(Unregister(package), InvalidArgument);
    const VantarelLogEvent event = OnlyEvent(VantarelLogEvent::UNREGISTER);
    EXPECT_TRUE(event.application_info().has_package_name());
    EXPECT_EQ(event.application_info().package_name(), package);
    EXPECT_EQ(event.vantarel_api_error_info().error_code(), 29500);
  }
  {
    SCOPED_TRACE("write fails");
    events_->Clear();
    storage_->FailWrites(true);
    EXPECT_EQ(Unregister("p"), FileWriteError);
    // A failed write shows in the returned status; the event gets an error code just for an
    // invalid name.
    EXPECT_FALSE(OnlyEvent(VantarelLogEvent::UNREGISTER)
                     .has_vantarel_api_error_info());
  }
  EXPECT_EQ(storage_->Contents(), contents);
  // Caches are rebuilt after a successful deletion, and none of these calls got that far.
  EXPECT_FALSE(peer_->HasCaches());
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
