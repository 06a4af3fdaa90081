// The desktop record manager: what a batch holds of the session and of each
// kind of item.
#include "metrics/record_manager/desktop_record_manager.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "metrics/session/session.h"

namespace kest::desktop::libraries::metricsrecorder {
namespace {

using games::metricsrecorder::DurationRecord;
using games::metricsrecorder::Histogram;
using games::metricsrecorder::PendingRecord;
using games::metricsrecorder::Session;
using games::metricsrecorder::StatisticsProto;
using google::protobuf::util::MessageDifferencer;
using logs_proto_kest_desktop_services::SessionInvariants;

// Pins down what the manager writes, either as serialized bytes or by comparing whole messages.
// MakeSession, Instant and Parse build the inputs and the expected messages, and each test makes
// its own manager and batches, so the tests can run in any order. The copying and the moving way
// of adding a record are checked against each other, and items that are not instant records
// against a batch left untouched.
constexpr char kSessionId[] = "sessionsessionsessionsessionsessions";

// The session takes its own heap copy of the invariants, so the caller's message may go away. The
// start time has a part below one second, which shows that it is kept to the microsecond.
std::unique_ptr<Session> MakeSession(const SessionInvariants& invariants) {
  return std::make_unique<Session>(
      kSessionId, absl::FromUnixMicros(1700000000123456), 0,
      std::make_unique<SessionInvariants>(invariants));
}

// Sets since_session_start as well, which the manager does not write; the expected batches hold no
// trace of it.
PendingRecord Instant(int64_t code, absl::Time time) {
  PendingRecord record;
  record.event_code = code;
  record.event_time = time;
  record.since_session_start = absl::Seconds(1);
  return record;
}

DesktopServicesRecordBatch Parse(const char* text) {
  DesktopServicesRecordBatch batch;
  // A text that does not parse fails the test here but does not stop it, so a second failure may
  // follow from the comparison.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &batch));
  return batch;
}

TEST(DesktopRecordManagerTest, BatchOfInstantRecordsHasFixedBytes) {
  SessionInvariants invariants;
  invariants.mutable_kest_arcade()->set_app_version("2.1");
  std::unique_ptr<Session> session = MakeSession(invariants);
  RecordManager manager;
  DesktopServicesRecordBatch batch = manager.CreateBatch(*session);

  // Only the code and time: no event_details.
  manager.AddRecord(Instant(1, absl::FromUnixMicros(1700000001000000)), &batch);
  // Code and time 0 are written; empty details are present.
  PendingRecord zero = Instant(0, absl::UnixEpoch());
  zero.details.emplace();
  manager.AddRecord(zero, &batch);
  // An unnamed code; 1.5 microseconds before the epoch rounds down to -2;
  // the details' own descriptor wins over the record's.
  PendingRecord full =
      Instant(63, absl::UnixEpoch() - absl::Nanoseconds(1500));
  full.event_descriptor = 3;
  // An optional that holds 0 has a value, so the metric value must be written, not skipped as a
  // default.
  full.metric_value = 0;
  full.details.emplace();
  full.details->set_event_descriptor(7);
  // The record has no counterpart for this field, so it can reach the batch only through the
  // merge.
  full.details->mutable_package_details()->set_package_name("p");
  manager.AddRecord(full, &batch);

  // Comparing bytes also fixes the field numbers and types: a schema change that keeps the names
  // would pass a comparison of messages but fail here. Hex keeps a failure readable.
  EXPECT_EQ(absl::BytesToHexString(batch.SerializeAsString()),
            "0a0b080110c084b6c1c1c482030a06080010001a000a18083f10feffffffffffff"
            "ffff011a09080710001a030a0170122f0a2473657373696f6e73657373696f6e"
            "73657373696f6e73657373696f6e73657373696f6e7310c0c480c1c1c482031a"
            "071a050a03322e31");
}

TEST(DesktopRecordManagerTest, TakenRecordsGiveTheBatchThatCopiedOnesGive) {
  RecordDetails with_both;
  with_both.set_event_descriptor(7);
  with_both.set_metric_value(8);
  // A field the message type does not know has no setter, so it is parsed in; protobuf keeps it
  // among the unknown fields, and copying and moving must both carry it on.
  RecordDetails with_unknown;
  ASSERT_TRUE(with_unknown.ParseFromString(std::string("\xf8\x07\x01", 3)));
  with_unknown.mutable_package_details()->set_package_name("u");
  struct Case {
    const char* name;
    std::optional<int64_t> descriptor;
    std::optional<int64_t> metric_value;
    std::optional<RecordDetails> details;
  };
  // The cases cover each branch of AddTakenRecord: no details at all, gaps to fill from the
  // record, and details that keep their own values. In "details win", the record's 3 and 4 give
  // way to 7 and 8.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
      {"empty details", std::nullopt, std::nullopt, RecordDetails()},
      {"record values only", 3, 0, std::nullopt},
      {"record values under empty details", 3, 0, RecordDetails()},
      {"details win", 3, 4, with_both},
      {"unknown fields", 3, std::nullopt, with_unknown},
  };
  RecordManager manager;
  for (const Case& c : cases) {
    PendingRecord record = Instant(5, absl::FromUnixMicros(9));
    record.event_descriptor = c.descriptor;
    record.metric_value = c.metric_value;
    record.details = c.details;
    DesktopServicesRecordBatch copied;
    // Copying comes first, because AddTakenRecord moves the details out of the record.
    manager.AddRecord(record, &copied);
    DesktopServicesRecordBatch taken;
    manager.AddTakenRecord(std::move(record), &taken);
    EXPECT_EQ(absl::BytesToHexString(taken.SerializeAsString()),
              absl::BytesToHexString(copied.SerializeAsString()))
        << c.name;
  }
}

TEST(DesktopRecordManagerTest, EmptyInvariantsAreLeftOut) {
  RecordManager manager;
  DesktopServicesRecordBatch batch =
      manager.CreateBatch(*MakeSession(SessionInvariants()));
  // The expected text has no session_invariants, so a present but empty one would fail the
  // comparison.
  EXPECT_TRUE(MessageDifferencer::Equals(
      batch, Parse(R"pb(session_info {
                          session_id: "sessionsessionsessionsessionsessions"
                          client_start_time_usec: 1700000000123456
                        })pb")));

  Session unnamed("", absl::UnixEpoch(), 0,
                  std::make_unique<SessionInvariants>());
  EXPECT_TRUE(MessageDifferencer::Equals(
      manager.CreateBatch(unnamed),
      Parse(R"pb(session_info { session_id: "" client_start_time_usec: 0 })pb")));
}

TEST(DesktopRecordManagerTest, OnlyInstantRecordsReachTheBatch) {
  RecordManager manager;
  std::unique_ptr<Session> session = MakeSession(SessionInvariants());
  DesktopServicesRecordBatch batch = manager.CreateBatch(*session);
  // Taken after CreateBatch, so it holds the session fields and the comparison at the end sees
  // just what the add calls change.
  const DesktopServicesRecordBatch empty = batch;

  // Non-default values, such as code 9 and count 1, would show up if one of the calls wrote them.
  DurationRecord duration;
  duration.event_code = 9;
  duration.count = 1;
  PendingRecord record = Instant(9, absl::UnixEpoch());
  RecordDetails details;
  details.set_metric_value(1);
  manager.AddDurationRecord(duration, &batch);
  manager.AddHighFrequencyRecord(duration, &batch);
  manager.AddHistogramRecord({record, Histogram({{0, 1, 1}})}, &batch);
  manager.AddStatisticsRecord({record, StatisticsProto()}, &batch);
  manager.AddGlobalDetails(details, &batch);
  // One comparison covers all five calls, since none of them could undo what another wrote.
  EXPECT_TRUE(MessageDifferencer::Equals(batch, empty));
}

}  // namespace
}  // namespace kest::desktop::libraries::metricsrecorder
