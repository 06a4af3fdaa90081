// Tests of the core's stored-state readers, last-sync time, elapsed times,
// cookie reads and cache rebuilds.
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Checks the stored-state readers by planting good, corrupt, unreadable and vanishing entries in
// the test storage, then comparing the returned status, the surviving keys and the log lines.
// Internal readers are reached through peer_, public calls through core_. The scan and last-sync
// tests are table-driven, with one fresh fixture per case, while the tests that loop over local
// cases share a fixture and clear its state themselves. Registration and kGarbage supply the
// well-formed and the unparsable values.
std::string Registration(const std::string& package) {
  cpp_proto::RegistrationInfo info;
  info.set_config_package(package);
  return info.SerializeAsString();
}

// Bytes that do not parse as any message: a truncated length-delimited field.
const char kGarbage[] = "\x0a\x05zz";

// Sorted because a protobuf map iterates in no defined order, which would make a direct comparison
// with the wanted names unstable.
std::vector<std::string> Names(const cpp_proto::RegistrationInfos& infos) {
  std::vector<std::string> names;
  for (const auto& [name, info] : infos.infos()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// The reader itself must stay silent and leave corrupt data in place; logging and deletion belong
// to the callers that scan.
TEST_F(VantarelImplTest, ReadAndParseMapsEachOutcomeAndDeletesNothing) {
  storage_->Put("good", Registration("p"));
  storage_->Put("bad", kGarbage);
  // The stored value is valid, so FileReadError can come only from the failing Get and not from
  // the parser.
  storage_->Put("unreadable", Registration("q"));
  storage_->FailGet("unreadable");
  const struct {
    const char* key;
    VantarelStatus want;
  } kCases[] = {
      {"good", kOk},
      {"absent", NoData},
      {"bad", CorruptedData},
      {"unreadable", FileReadError},
  };
  for (const auto& c : kCases) {
    cpp_proto::RegistrationInfo info;
    EXPECT_EQ(peer_->ReadAndParse(c.key, &info), c.want) << c.key;
  }
  EXPECT_TRUE(storage_->Contains("bad"));
  EXPECT_THAT(logger_->lines(), IsEmpty());
}

// One registration scan: what is stored, which reads misbehave, and the expected outcome. Packages
// are named without the key prefix, which the test adds. want_severity is ignored when want_line
// is null.
struct RegistrationScanCase {
  friend void PrintTo(const RegistrationScanCase& c, std::ostream* os) {
    *os << c.name;
  }

  const char* name;
  std::map<std::string, std::string> stored;  // package -> value
  std::vector<std::string> failing_gets;      // packages
  std::vector<std::string> vanishing;         // deleted when read
  VantarelStatus want_status;
  std::vector<std::string> want_names;
  std::vector<std::string> want_remaining;  // packages still stored
  int want_severity;
  const char* want_line;  // nullptr: no line
};

class RegistrationScanTest
    : public VantarelImplTest,
      public ::testing::WithParamInterface<RegistrationScanCase> {};

// Checks storage as well as the result, because the scan deletes unparsable entries but must keep
// unreadable ones.
TEST_P(RegistrationScanTest, StatusEntriesAndDeletions) {
  const RegistrationScanCase& c = GetParam();
  for (const auto& [package, value] : c.stored) {
    storage_->Put(RegisteredPackageKey(package), value);
  }
  for (const std::string& package : c.failing_gets) {
    storage_->FailGet(RegisteredPackageKey(package));
  }
  std::set<std::string> vanishing;
  for (const std::string& package : c.vanishing) {
    vanishing.insert(RegisteredPackageKey(package));
  }
  // Emptying the key from inside the read reproduces a deletion that lands after GetKeys has
  // listed it but before its value is fetched. The set is captured by value, so the hook owns its
  // own copy.
  storage_->SetGetHook([this, vanishing](const std::string& key) {
    if (vanishing.count(key) > 0) storage_->Put(key, "");
  });

  auto [status, infos] = peer_->GetAllRegistrationInfos();

  EXPECT_EQ(status, c.want_status);
  EXPECT_EQ(Names(*infos), c.want_names);
  std::vector<std::string> remaining;
  for (const std::string& key : storage_->GetKeys("registered_package/")) {
    remaining.push_back(key.substr(strlen("registered_package/")));
  }
  EXPECT_EQ(remaining, c.want_remaining);
  // A null line demands an empty log, which pins that a scan with at least one good entry reports
  // nothing about the entries it lost.
  if (c.want_line == nullptr) {
    EXPECT_THAT(logger_->lines(), IsEmpty());
  } else {
    EXPECT_EQ(logger_->Count(c.want_severity, c.want_line), 1);
  }
}

// The cases separate the scan's three counters. EveryGetFails leaves read at 0 with two keys
// listed, giving FileReadError. OnlyKeyVanishes has read 1 but non_empty 0, giving
// NoRegistrationInfo. AllUnparsable has read 2, non_empty 2 and parsed 0, giving CorruptedData
// with both keys deleted. OneGetFails ends with read 1 and parsed 1, so it is kOk and the
// unreadable key remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationScanTest,
    ::testing::ValuesIn(std::vector<RegistrationScanCase>{
        {"NoKeys", {}, {}, {}, NoRegistrationInfo, {}, {},
         Logger::kWarning, "No registration info was found."},
        {"OneOfThreeUnparsable",
         {{"a", Registration("a")}, {"b", kGarbage}, {"c", Registration("c")}},
         {}, {}, kOk, {"a", "c"}, {"a", "c"}, 0, nullptr},
        {"EveryGetFails",
         {{"a", Registration("a")}, {"b", Registration("b")}},
         {"a", "b"}, {}, FileReadError, {}, {"a", "b"},
         Logger::kWarning, "Failed to read all registration info."},
        {"OneGetFails",
         {{"a", Registration("a")}, {"b", Registration("b")}},
         {"a"}, {}, kOk, {"b"}, {"a", "b"}, 0, nullptr},
        {"AllUnparsable", {{"a", kGarbage}, {"b", kGarbage}}, {}, {},
         CorruptedData, {}, {}, Logger::kError, "Corrupted registration info."},
        // A key deleted between the listing and its read is skipped: no
        // registration with an empty name appears.
        {"KeyVanishesBesideGoodOne",
         {{"a", Registration("a")}, {"b", Registration("b")}},
         {}, {"a"}, kOk, {"b"}, {"b"}, 0, nullptr},
        {"OnlyKeyVanishes", {{"a", Registration("a")}}, {}, {"a"},
         NoRegistrationInfo, {}, {}, Logger::kWarning,
         "No registration info was found."},
        // The map is keyed by the stored config_package, not by the key.
        {"KeyedByConfigPackage", {{"a", Registration("other")}}, {}, {}, kOk,
         {"other"}, {"a"}, 0, nullptr},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Each package name belongs in just one of the four lists, since a later list would overwrite or
// alter the entry an earlier one stored.
struct CommittedScanCase {
  friend void PrintTo(const CommittedScanCase& c, std::ostream* os) {
    *os << c.name;
  }

  const char* name;
  std::vector<std::string> good;
  std::vector<std::string> unreadable;
  std::vector<std::string> corrupt;
  std::vector<std::string> vanishing;
  VantarelStatus want_status;
};

class CommittedScanTest
    : public VantarelImplTest,
      public ::testing::WithParamInterface<CommittedScanCase> {};

// The names found are sorted and compared with c.good directly, so a case must list its good names
// in sorted order.
TEST_P(CommittedScanTest, FoldsFailuresAndKeepsWhatWasRead) {
  const CommittedScanCase& c = GetParam();
  for (const std::string& name : c.good) PutCommitted(name, "token");
  for (const std::string& name : c.unreadable) {
    // Stored with valid contents first, so the key is listed by the scan and fails only when it is
    // read.
    PutCommitted(name, "token");
    storage_->FailGet(CommittedPackageKey(name));
  }
  for (const std::string& name : c.corrupt) {
    storage_->Put(CommittedPackageKey(name), kGarbage);
  }
  std::set<std::string> vanishing;
  for (const std::string& name : c.vanishing) {
    PutCommitted(name, "token");
    vanishing.insert(CommittedPackageKey(name));
  }
  // Makes the listed key read as empty, which ReadAndParse reports as NoData in the middle of the
  // scan.
  storage_->SetGetHook([this, vanishing](const std::string& key) {
    if (vanishing.count(key) > 0) storage_->Put(key, "");
  });

  auto [status, packages] = peer_->GetAllCommittedConfiguration();

  EXPECT_EQ(status, c.want_status);
  std::vector<std::string> names;
  for (const auto& [name, package] : *packages) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, c.good);
  // Only the vanishing keys are gone, removed by the hook. Corrupt entries still count, because
  // this scan never deletes: the Corrupt case expects 1 good + 0 unreadable + 1 corrupt = 2 keys.
  EXPECT_EQ(storage_->GetKeys("committed_packages/").size(),
            c.good.size() + c.unreadable.size() + c.corrupt.size());
  // Exactly two messages, in this order: individual failures are not logged, only the final folded
  // status.
  EXPECT_THAT(logger_->messages(),
              ElementsAre("GetAllCommittedConfiguration called.",
                          std::string("GetAllCommittedConfiguration: Completed "
                                      "with status = ") +
                              VantarelStatusName(c.want_status)));
}

// TwoReadErrors shows the fold: the first failure sets FileReadError, and the second finds the
// status no longer kOk and makes it CorruptedData. In ReadErrorAfterCorrupt a read error cannot
// soften an earlier CorruptedData. EmptyValueAmongGood treats the vanished "b" as corruption, yet
// "a" and "c" are still returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommittedScanTest,
    ::testing::ValuesIn(std::vector<CommittedScanCase>{
        {"None", {}, {}, {}, {}, NoData},
        {"AllGood", {"a", "b"}, {}, {}, {}, kOk},
        {"OneReadError", {"a"}, {"b"}, {}, {}, FileReadError},
        {"TwoReadErrors", {}, {"a", "b"}, {}, {}, CorruptedData},
        {"ReadErrorAfterCorrupt", {}, {"b"}, {"a"}, {}, CorruptedData},
        {"Corrupt", {"b"}, {}, {"a"}, {}, CorruptedData},
        {"EmptyValueAmongGood", {"a", "c"}, {}, {}, {"b"}, CorruptedData},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// One stored text and the time it should give. want_warning separates text that fails to parse
// from a value that is absent or unreadable, since all of these give kNever.
struct LastSyncCase {
  friend void PrintTo(const LastSyncCase& c, std::ostream* os) {
    *os << c.name;
  }

  const char* name;
  const char* stored;  // nullptr: absent
  bool get_fails;
  int64_t want_micros;
  bool want_warning;
};

class LastSyncTest : public VantarelImplTest,
                     public ::testing::WithParamInterface<LastSyncCase> {};

// The microsecond count of TimePointMicros::min(), which GetLastSync returns when it has no time.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

TEST_P(LastSyncTest, ConvertsTheStoredSeconds) {
  const LastSyncCase& c = GetParam();
  if (c.stored != nullptr) storage_->Put("last_sync", c.stored);
  if (c.get_fails) storage_->FailGet("last_sync");

  EXPECT_EQ(core_->GetLastSync().time_since_epoch().count(), c.want_micros);
  // Two more calls, for three in total with the one above. The warning count below depends on that
  // number.
  EXPECT_EQ(core_->GetLastSync(), core_->GetLastSync());
  if (c.want_warning) {
    // Unparsable text leaves the cache empty, so each call reads again.
    EXPECT_EQ(logger_->Count(Logger::kWarning,
                             "GetLastSync: Failed to parse saved time."),
              3);
  } else {
    EXPECT_THAT(logger_->lines(), IsEmpty());
  }
}

// Overflow is one above the int64 maximum, so parsing fails and warns. HugeSaturates is exactly
// that maximum, so it parses and only the conversion to microseconds saturates.
// HugeNegativeSaturates also parses, but its saturated result equals kNever, so only the missing
// warning tells it from a parse failure. GetFails stores a valid "100" to show that a failed read
// is silent.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastSyncTest,
    ::testing::ValuesIn(std::vector<LastSyncCase>{
        {"Decimal", "1700000123", false, 1700000123000000, false},
        {"Zero", "0", false, 0, false},
        {"SignAndBlanks", " +42 ", false, 42000000, false},
        {"Negative", "-5", false, -5000000, false},
        {"Letters", "abc", false, kNever, true},
        {"TrailingLetter", "12a", false, kNever, true},
        {"Overflow", "9223372036854775808", false, kNever, true},
        {"Absent", nullptr, false, kNever, false},
        {"GetFails", "100", true, kNever, false},
        // Seconds beyond the microsecond range saturate instead of wrapping.
        {"HugeSaturates", "9223372036854775807", false,
         std::numeric_limits<int64_t>::max(), false},
        {"HugeNegativeSaturates", "-9223372036854775807", false, kNever, false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The second Put bypasses the core and no reset is signalled, so the cached 100 seconds must still
// be returned as 100000000 microseconds.
TEST_F(VantarelImplTest, LastSyncIsReadOnceAndThenKept) {
  storage_->Put("last_sync", "100");
  ASSERT_EQ(core_->GetLastSync().time_since_epoch().count(), 100000000);
  storage_->Put("last_sync", "200");
  EXPECT_EQ(core_->GetLastSync().time_since_epoch().count(), 100000000);
}

// Thirty days is 2592000000 ms, outside the 32-bit range in both directions, so those two ages
// reach the clamps. An age of 2999900 microseconds gives 2999, not 3000, because the fraction is
// dropped.
TEST(ElapsedMillisTest, TruncatesAndClampsToThirtyTwoBits) {
  const struct {
    absl::Duration age;
    int want;
  } kCases[] = {
      {absl::Microseconds(2999900), 2999},
      {absl::ZeroDuration(), 0},
      {absl::Hours(24 * 30), std::numeric_limits<int32_t>::max()},
      // A clock that went back: negative, truncated toward zero.
      {-absl::Microseconds(1500900), -1500},
      {-absl::Hours(24 * 30), std::numeric_limits<int32_t>::min()},
  };
  testing::FakeClock clock(absl::FromUnixSeconds(1700000000));
  for (const auto& c : kCases) {
    // The timestamp is placed relative to the fake clock, which stays still, so the age is exact.
    // A negative age puts the timestamp in the future, as if the clock had gone back since.
    const ClockTimestamp timestamp{clock.time() - c.age, &clock};
    EXPECT_EQ(VantarelImplPeer::ElapsedMillis(timestamp), c.want) << c.age;
  }
}

// Runs the internal and the public read on the same cookie state, because they differ in what they
// report: the first gives a status and log lines, the second only the text.
TEST_F(VantarelImplTest, CookieReads) {
  const struct {
    const char* name;
    const char* cookie;
    bool get_fails;
    VantarelStatus want_status;
    int want_severity;
    const char* want_line;
  } kCases[] = {
      {"Set", "nid", false, kOk, 0, nullptr},
      {"Unset", "", false, kOk, Logger::kInfo, "No Mirrowax cookie present."},
      {"ReadFails", "nid", true, MirrowaxGetCookieFailedError, Logger::kError,
       "Failed to read Mirrowax cookie."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The logger is shared by all cases, so lines from the previous case would otherwise break the
    // checks for an empty log and for a count of 1.
    logger_->Clear();
    mirrowax_->PutCookie(c.cookie);
    mirrowax_->FailGet(c.get_fails);
    std::string cookie;
    EXPECT_EQ(peer_->ReadMirrowaxCookie(&cookie), c.want_status);
    // After a failed read only the status is checked; the contents of the output string are left
    // open.
    if (!c.get_fails) {
      EXPECT_EQ(cookie, c.cookie);
    }
    if (c.want_line == nullptr) {
      EXPECT_THAT(logger_->lines(), IsEmpty());
    } else {
      EXPECT_EQ(logger_->Count(c.want_severity, c.want_line), 1);
    }
    // The public read returns the cookie, or empty on failure, and logs
    // nothing.
    logger_->Clear();
    EXPECT_EQ(core_->GetMirrowaxCookie(), c.get_fails ? "" : c.cookie);
    EXPECT_THAT(logger_->lines(), IsEmpty());
  }
}

// Packages "a" and "b" share trigger1 and "d" has no trigger token, so four packages yield two
// tokens. ElementsAre can check the order because std::set iterates sorted.
TEST_F(VantarelImplTest, TriggerTokensAreTheDistinctNonEmptyTokens) {
  PutCommitted("a", "ta", "trigger1");
  PutCommitted("b", "tb", "trigger1");
  PutCommitted("c", "tc", "trigger2");
  PutCommitted("d", "td");
  auto [scan_status, packages] = peer_->GetAllCommittedConfiguration();
  ASSERT_EQ(scan_status, kOk);

  // The same packages are used with a good and a failed status: the status must come back as given
  // and must not suppress the tokens.
  for (VantarelStatus s : {kOk, CorruptedData}) {
    auto [status, tokens] = peer_->CreateTriggerTokensCache(s, packages.get());
    EXPECT_EQ(status, s);
    EXPECT_THAT(*tokens, ElementsAre("trigger1", "trigger2"));
  }
  // Only the second pass logs this status, hence a count of one.
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "CreateTriggerTokensCache: Completed with status = "
                           "CorruptedData"),
            1);
}

// Nothing has called Initialize yet, so there are no caches and both statuses must already read as
// NoData, not kOk.
TEST_F(VantarelImplTest, CacheStatusesReadNoDataBeforeTheFirstBuild) {
  EXPECT_FALSE(peer_->HasCaches());
  EXPECT_EQ(peer_->CacheStatuses(), std::make_pair(NoData, NoData));
}

// CommittedNotRegistered gives NoData although its committed scan succeeds. The trigger cache
// simply repeats the scan's kOk, so the NoData comes from the experiment cache, whose status is
// checked first.
TEST_F(VantarelImplTest, InitializeReportsTheFirstFailingCacheStatus) {
  const struct {
    const char* name;
    bool registered;
    bool committed;
    bool corrupt_committed;
    VantarelStatus want;
  } kCases[] = {
      {"EmptyStore", false, false, false, NoData},
      {"RegisteredNothingCommitted", true, false, false, NoData},
      {"CommittedNotRegistered", false, true, false, NoData},
      {"RegisteredAndCommitted", true, true, false, kOk},
      // A failure of the committed scan reaches both caches.
      {"CorruptCommitted", true, true, true, CorruptedData},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The empty prefix matches every key, and writing an empty value deletes it, so each case
    // starts from an empty store. The core itself is reused, so each later Initialize must also
    // replace the caches and statuses of the case before.
    for (const std::string& key : storage_->GetKeys("")) storage_->Put(key, "");
    if (c.registered) PutRegistration("pkg", {"source"});
    if (c.committed) PutCommitted("pkg", "token", "trigger");
    // Adds a corrupt entry beside the valid "pkg", so the scan returns CorruptedData while still
    // holding one good package.
    if (c.corrupt_committed) storage_->Put(CommittedPackageKey("x"), kGarbage);
    EXPECT_EQ(core_->Initialize(), c.want);
    // Caches must exist even when Initialize returns a failure, since the rebuild installs them
    // whatever their status.
    EXPECT_TRUE(peer_->HasCaches());
  }
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
