// Tests of the serialized latest configuration: reuse while the stored record
// is unchanged, everything else seen at once, and the same answers, log lines
// and telemetry as the message form.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/internal_storage.pb.h"
#include "config/core/proto/vantarel_log.pb.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using ::experiments::skewbeam::Param;
using ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent;

using Uncommitted = cpp_proto::UncommittedConfigurationPackage;
using Package = cpp_proto::ConfigurationPackage;
using Bytes = std::shared_ptr<const std::string>;

constexpr char kRecordKey[] = "uncommitted_packages/p/a";
constexpr char kUnknownParam[] = "Invalid or unknown param value from skewbeam";

// A record of `token` with `flags` int params and `unknown` params of no
// usable type.
std::string Record(const std::string& token, int flags, int unknown = 0) {
  Uncommitted record;
  record.set_snapshot_token(token);
  record.set_server_trigger_token("tt");
  auto& params = *(*record.mutable_partitions())[1].mutable_params();
  for (int i = 0; i < flags; ++i) {
    Param& param = params["flag" + std::to_string(i)];
    param.set_value_type(Param::INT_VALUE);
    param.set_int_value(i);
  }
  for (int i = 0; i < unknown; ++i) {
    params["unknown" + std::to_string(i)].set_value_type(Param::UNKNOWN);
  }
  return record.SerializeAsString();
}

// Map entries in key order: the form both answers are compared in.
std::string Deterministic(const Package& package) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    EXPECT_TRUE(package.SerializeToCodedStream(&coded));
  }
  return bytes;
}

class SerializedSnapshotTest : public VantarelImplTest {
 protected:
  std::pair<VantarelStatus, Bytes> GetBytes(const std::string& package,
                                            const std::string& account) {
    std::optional<std::pair<VantarelStatus, Bytes>> answer;
    int calls = 0;
    core_->GetSerializedConfigurationSnapshot(
        package, account, [&](VantarelStatus status, Bytes bytes) {
          ++calls;
          mutex_free_ = peer_->CoreMutexFree();
          answer.emplace(status, std::move(bytes));
        });
    EXPECT_EQ(calls, 1);
    return answer.value_or(std::make_pair(Error, nullptr));
  }
  std::pair<VantarelStatus, Package> GetMessage(const std::string& package,
                                                const std::string& account) {
    std::pair<VantarelStatus, Package> answer{Error, {}};
    core_->GetConfigurationSnapshot(
        package, account, [&](VantarelStatus status, Package message) {
          answer = {status, std::move(message)};
        });
    return answer;
  }
  int SnapshotEvents() {
    int count = 0;
    for (const auto& event : events_->events()) {
      count += event.event_code() == VantarelLogEvent::GET_CONFIG_SNAPSHOT;
    }
    return count;
  }

  bool mutex_free_ = false;
};

// Each step changes the stored state, then reads both forms: the same
// status, the same package, and the previous bytes handed out again exactly
// when the record's bytes are those the previous result was built from.
TEST_F(SerializedSnapshotTest, ReusedOnlyWhileTheRecordIsUnchanged) {
  struct Step {
    const char* name;
    std::function<void()> change;
    VantarelStatus want;
    bool reused;
  };
  // Built once: the serialization of a map need not repeat its byte order.
  const std::string one = Record("p:a:1", 3);
  const std::string two = Record("p:a:2", 4);
  const Step steps[] = {
      {"first read", [&] { storage_->Put(kRecordKey, one); },
       kOk, false},
      {"unchanged", [] {}, kOk, true},
      {"same bytes written again",
       [&] { storage_->Put(kRecordKey, one); }, kOk, true},
      {"new record", [&] { storage_->Put(kRecordKey, two); },
       kOk, false},
      {"one byte changed",
       [&] {
         std::string record = two;
         record[record.find("p:a:2") + 4] = '3';  // the token's last byte
         storage_->Put(kRecordKey, record);
       },
       kOk, false},
      {"corrupted", [&] { storage_->Put(kRecordKey, "\x0a\x05zz"); },
       CorruptedData, false},
      {"restored", [&] { storage_->Put(kRecordKey, one); },
       kOk, false},
      {"unreadable", [&] { storage_->FailGet(kRecordKey); }, FileReadError,
       false},
      {"readable again", [&] { storage_->ClearFailures(); }, kOk, false},
      {"deleted", [&] { storage_->Put(kRecordKey, ""); }, NoData, false},
      {"back", [&] { storage_->Put(kRecordKey, one); }, kOk,
       false},
      {"registrations unreadable",
       [&] { storage_->FailGet("registered_package/p"); }, FileReadError,
       false},
      {"registrations readable", [&] { storage_->ClearFailures(); }, kOk,
       false},
      {"unregistered", [&] { storage_->Put("registered_package/p", ""); },
       NoRegistrationInfo, false},
      {"registered again", [&] { PutRegistration("p", {"ls"}); }, kOk, false},
  };
  PutRegistration("p", {"ls"});
  Bytes previous;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const auto [status, bytes] = GetBytes("p", "a");
    const auto [message_status, message] = GetMessage("p", "a");
    EXPECT_EQ(status, step.want);
    EXPECT_EQ(message_status, step.want);
    if (status != kOk) {
      EXPECT_EQ(bytes, nullptr);
      continue;
    }
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, Deterministic(message));
    EXPECT_EQ(bytes == previous, step.reused);
    previous = bytes;
  }
}

// A hit reports what a build reports: the unknown-param errors again, one
// telemetry event per call, the callback outside the core mutex.
TEST_F(SerializedSnapshotTest, HitLogsLikeABuild) {
  PutRegistration("p", {"ls"});
  storage_->Put(kRecordKey, Record("p:a:1", 2, /*unknown=*/2));
  const Bytes first = GetBytes("p", "a").second;
  EXPECT_EQ(logger_->Count(Logger::kError, kUnknownParam), 2);
  EXPECT_EQ(SnapshotEvents(), 1);

  const Bytes second = GetBytes("p", "a").second;
  EXPECT_EQ(second, first);
  EXPECT_EQ(logger_->Count(Logger::kError, kUnknownParam), 4);
  EXPECT_EQ(SnapshotEvents(), 2);
  EXPECT_TRUE(mutex_free_);
}

// Results of many (package, account) pairs are kept only for the most
// recent few; every answer stays right.
TEST_F(SerializedSnapshotTest, KeepsOnlyRecentResults) {
  PutRegistration("p", {"ls"});
  constexpr int kAccounts = 20;
  std::vector<Bytes> first;
  for (int i = 0; i < kAccounts; ++i) {
    const std::string account = "a" + std::to_string(i);
    storage_->Put(UncommittedPackageKey("p", account), Record(account, i));
    first.push_back(GetBytes("p", account).second);
  }
  for (int i : {kAccounts - 1, 0}) {
    const std::string account = "a" + std::to_string(i);
    const auto [status, bytes] = GetBytes("p", account);
    ASSERT_EQ(status, kOk);
    EXPECT_EQ(*bytes, Deterministic(GetMessage("p", account).second));
    // The newest is still kept; the oldest was dropped long ago.
    EXPECT_EQ(bytes == first[i], i == kAccounts - 1) << account;
  }
}

// Readers racing a writer get either record's result, never a mix.
TEST_F(SerializedSnapshotTest, ConcurrentReadsSeeWholeResults) {
  PutRegistration("p", {"ls"});
  const std::string records[] = {Record("p:a:1", 5), Record("p:a:2", 7)};
  std::string wanted[2];
  for (int i = 0; i < 2; ++i) {
    storage_->Put(kRecordKey, records[i]);
    wanted[i] = Deterministic(GetMessage("p", "a").second);
  }
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        core_->GetSerializedConfigurationSnapshot(
            "p", "a", [&](VantarelStatus status, Bytes bytes) {
              if (status != kOk || bytes == nullptr ||
                  (*bytes != wanted[0] && *bytes != wanted[1])) {
                ++wrong;
              }
            });
      }
    });
  }
  for (int i = 0; i < 200; ++i) storage_->Put(kRecordKey, records[i % 2]);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
