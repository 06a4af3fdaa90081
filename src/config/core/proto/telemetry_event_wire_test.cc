// Golden bytes of the telemetry event: a sync event as request building
// leaves it, UNSET values on the wire, the host's client type number, and
// the wire numbers of the event types and fetch reasons the core sends.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "config/core/proto/debug_settings_key.pb.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/testing/closed_client_type_reader.pb.h"
#include "config/core/proto/vantarel_log.pb.h"
#include "config/core/proto/wire_test_util.h"
#include "gtest/gtest.h"

namespace wireless_halvern_kest_kestlog::vantarel {
namespace {

using ::experiments::skewbeam::ExperimentsAndConfigsRequest;
using ::experiments::skewbeam::FetchReason;
using ::experiments::skewbeam::testing::ClosedClientTypeReader;
using ::experiments::testing::Bytes;
using ::experiments::testing::HexOf;

using ::experiments::testing::EncodingCase;

TEST(TelemetryEventWireTest, SyncEventEncodings) {
  const EncodingCase cases[] = {
      {"request built: reason 0 written, one empty single sync",
       [] {
         // Reason 0 is written as 4800 because it was set explicitly. An added single sync counts
         // even when empty and appears as 2a00. The sync info's length 07 is 3 bytes of client
         // type, 2 of reason and 2 for that element.
         VantarelLogEvent event;
         event.mutable_application_info()->set_fetch_reason(0);
         SkewbeamSyncInfo* sync = event.mutable_skewbeam_sync_info();
         sync->set_client_type(4300);
         sync->set_fetch_reason(FetchReason::PERIODIC);
         sync->add_single_sync();
         return HexOf(event);
       },
       "0a024800" "4207" "08cc21" "1001" "2a00"},
      {"no registration, package named, cookie read failed",
       [] {
         VantarelLogEvent event;
         // The fetch reason appears twice, in the application info as 4805 and in the sync info as
         // 1005, and both must be set separately. The length 0e is 3 + 2 + 3 + 4 + 2 = 14 bytes,
         // in field order.
         event.mutable_application_info()->set_fetch_reason(5);
         SkewbeamSyncInfo* sync = event.mutable_skewbeam_sync_info();
         sync->set_client_type(4300);
         sync->set_fetch_reason(FetchReason::NEW_USER);
         sync->set_fetch_package_name("p");
         sync->add_single_sync()->set_single_sync_error_type(
             SkewbeamSingleSync::GET_PSEUDONYMOUS_ID_FAILED);
         sync->set_sync_error_type(SkewbeamSyncInfo::NO_REGISTRANT);
         return HexOf(event);
       },
       "0a024805" "420e" "08cc21" "1005" "1a0170" "2a02100a" "3002"},
      {"UNSET values are written as zero",
       [] {
         VantarelLogEvent event;
         // The sync error is set before the single sync is added, yet its 3000 comes after
         // 2a021000: known fields are written in the order of their numbers, not of the setter
         // calls.
         SkewbeamSyncInfo* sync = event.mutable_skewbeam_sync_info();
         sync->set_sync_error_type(SkewbeamSyncInfo::UNSET);
         sync->add_single_sync()->set_single_sync_error_type(
             SkewbeamSingleSync::UNSET);
         event.mutable_periodic_task_info()->set_task_error_type(
             PeriodicTaskInfo::UNSET);
         return HexOf(event);
       },
       "4206" "2a021000" "3000" "4a02" "1000"},
      {"defaults are read, not written",
       [] {
         // Reading a field that is not set returns its default and does not make it present. The
         // joined string is empty only if all three messages write nothing.
         SkewbeamSyncInfo sync;
         EXPECT_EQ(sync.sync_error_type(), SkewbeamSyncInfo::UNSET);
         SkewbeamSingleSync single;
         EXPECT_EQ(single.single_sync_error_type(), SkewbeamSingleSync::UNSET);
         return HexOf(sync) + HexOf(single) + HexOf(PeriodicTaskInfo());
       },
       ""},
      {"error code of a failed operation",
       [] {
         VantarelLogEvent event;
         // 29500 takes three varint bytes: the low seven bits are 60, giving bc, the next seven
         // are 102, giving e6, and 1 remains. With the tag that makes the length 04.
         event.mutable_vantarel_api_error_info()->set_error_code(29500);
         return HexOf(event);
       },
       "3a04" "10bce601"},
  };
  for (const EncodingCase& c : cases) {
    EXPECT_EQ(c.hex(), c.expected) << c.what;
  }
}

// The event carries whatever number the host gave; a reader that declares
// the field with the closed enum sets it only for a named number and keeps
// any other among its unknown fields, bytes unchanged.
TEST(TelemetryEventWireTest, ClientTypeCarriesAnyNumber) {
  struct Case {
    int32_t client_type;
    const char* hex;
    bool named;
  };
  // 4301 lies one above a named number, so a check by range would not pass here. The negative
  // value needs ten varint bytes, while the largest positive one needs only five.
  const Case cases[] = {
      {0, "0800", true},
      {4300, "08cc21", true},
      {4301, "08cd21", false},
      {-5, "08fbffffffffffffffff01", false},
      {std::numeric_limits<int32_t>::max(), "08ffffffff07", false},
  };
  for (const Case& c : cases) {
    SkewbeamSyncInfo sync;
    sync.set_client_type(c.client_type);
    EXPECT_EQ(HexOf(sync), c.hex) << c.client_type;

    // The reader is another message type fed with the same bytes; this works because parsing goes
    // by field number and wire type, not by message name.
    ClosedClientTypeReader reader;
    ASSERT_TRUE(reader.ParseFromString(sync.SerializeAsString()));
    EXPECT_EQ(reader.has_client_type(), c.named) << c.client_type;
    // For an unnamed number the getter would return the enum's default, not the number sent, so
    // the value is compared only when the field is set.
    if (c.named) {
      EXPECT_EQ(static_cast<int32_t>(reader.client_type()), c.client_type);
    }
    // Holds for both outcomes: a named number is written from the field and any other from the
    // unknown fields, so passing through this reader loses nothing.
    EXPECT_EQ(HexOf(reader), c.hex) << c.client_type;
  }
  EXPECT_EQ(ExperimentsAndConfigsRequest::DESKTOP_SERVICES, 4300);
}

// Numbers that leave the process: event codes, fetch reasons and the
// debug-settings key. A renumbered value would reach the services silently.
TEST(TelemetryEventWireTest, WireNumbersOfSentValues) {
  // Both members are plain int so that values of different enum types fit in one table.
  struct Case {
    int actual;
    int expected;
  };
  // The expected numbers are written out as literals on purpose, since comparing with the enum
  // itself would follow any renumbering. A newly sent event type or reason needs its own row to be
  // pinned.
  const Case cases[] = {
      {VantarelLogEvent::REGULAR_REGISTER, 1},
      {VantarelLogEvent::UNREGISTER, 3},
      {VantarelLogEvent::GET_CONFIG_SNAPSHOT, 4},
      {VantarelLogEvent::COMMIT_CONFIG, 5},
      {VantarelLogEvent::GET_EXP_FOR_LOGGING, 6},
      {VantarelLogEvent::GET_COMMITTED_CONFIGURATION, 12},
      {VantarelLogEvent::REGISTER_SYNC, 17},
      {VantarelLogEvent::BULK_REGISTER, 25},
      {VantarelLogEvent::SYNC, 28},
      {FetchReason::UNSPECIFIED, 0},
      {FetchReason::PERIODIC, 1},
      {FetchReason::NEW_USER, 5},
      {FetchReason::NEW_APPLICATION, 6},
      {FetchReason::NEW_REGISTER_VERSION, 7},
      {FetchReason::NEW_REGISTER_OTHER, 8},
      {FetchReason::RETRY_AFTER, 10},
      {FetchReason::FORCE_SYNC, 19},
      {frameworks::debug::settings::proto::KEY_VANTAREL_DEVICE_STATE_UPLOAD,
       16},
  };
  // The rows have no name, so a failure reports the zero-based index of the row.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
  }
  // The table lists only some of the values. The totals make the test fail when a value is added
  // or removed elsewhere in these enums, and they must be changed along with the schema.
  EXPECT_EQ(VantarelLogEvent::VantarelEventType_descriptor()->value_count(),
            52);
  EXPECT_EQ(FetchReason::Type_descriptor()->value_count(), 24);
}

}  // namespace
}  // namespace wireless_halvern_kest_kestlog::vantarel
