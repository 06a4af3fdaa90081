// Tests of the device, the clock and the cookie store.
#include <cstdint>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "base/time/simulated_clock.h"
#include "config/client/device/device_impl.h"
#include "config/client/device/mirrowax_impl.h"
#include "config/client/device/util_clock.h"
#include "config/core/testing/fake_storage.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"

namespace portablevantarel {
namespace components {
namespace {

using ::wireless_halvern_kest_kestlog::ClientInfo;
using ::wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo;

// Checks the device, clock and cookie components against fakes and fixed values. The device tests
// feed in the small host message built here and inspect what comes back; the clock tests drive a
// simulated clock and then the real one; the cookie tests watch a fake storage both through the
// component and directly, including when it is told to fail.
PortableVantarelLibraryClientInfo HostInfo() {
  PortableVantarelLibraryClientInfo info;
  info.mutable_desktop_services_client_info()->set_build_version("1.2.3");
  info.mutable_desktop_services_client_info()->set_brisolt_channel("beta");
  return info;
}

TEST(DeviceImplTest, HoldsTheLibraryTypeAndTheHostInfoOnly) {
  DeviceImpl device(HostInfo());
  const ClientInfo info = device.GetClientInfo();

  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields reports only the fields that are set, ordered by field number, so a size of two
  // rules out a third and the indexes below are stable.
  info.GetReflection()->ListFields(info, &fields);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]->number(), 1);
  EXPECT_EQ(fields[1]->number(), 23);
  // The literal pins the numeric value of the enum constant, so renumbering it fails here.
  EXPECT_EQ(info.client_type(), 27);
  EXPECT_EQ(info.portable_vantarel_library_client_info().SerializeAsString(),
            HostInfo().SerializeAsString());
}

TEST(DeviceImplTest, ReturnsIndependentCopies) {
  DeviceImpl device(HostInfo());
  ClientInfo first = device.GetClientInfo();
  // Serialized before the edits below, since afterwards the first copy no longer shows what the
  // device returned.
  const std::string before = first.SerializeAsString();
  first.set_client_type(ClientInfo::DESKTOP_SERVICES);
  first.mutable_portable_vantarel_library_client_info()->Clear();

  EXPECT_EQ(device.GetClientInfo().SerializeAsString(), before);
}

TEST(UtilClockTest, TruncatesTowardThePastToWholeMicroseconds) {
  struct Case {
    absl::Duration since_epoch;
    int64_t micros;
  };
  // The negative cases tell flooring from truncation toward zero: -1500 ns is -1.5 microseconds
  // and must give -2, not -1, while 1500 ns gives 1. The last case drops 999 ns at a present-day
  // magnitude.
  const Case cases[] = {
      {absl::Nanoseconds(-1500), -2},
      {absl::Nanoseconds(-1), -1},
      {absl::ZeroDuration(), 0},
      {absl::Nanoseconds(1500), 1},
      {absl::Seconds(1766300000) + absl::Nanoseconds(999), 1766300000000000},
  };
  tarno::util::SimulatedClock clock;
  experiments::vantarel::UtilClock util_clock(&clock);
  for (const Case& c : cases) {
    clock.SetTime(absl::UnixEpoch() + c.since_epoch);
    EXPECT_EQ(util_clock.Now().time_since_epoch().count(), c.micros)
        << c.since_epoch;
  }
}

TEST(UtilClockTest, RealClockIsNearTheSystemTime) {
  experiments::vantarel::UtilClock clock;
  const int64_t before = absl::ToUnixMicros(absl::Now());
  const int64_t now = clock.Now().time_since_epoch().count();
  const int64_t after = absl::ToUnixMicros(absl::Now());
  // Both bounds are rounded down like the clock's own reading, so equality must pass when all
  // three fall in the same microsecond.
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(MirrowaxImplTest, KeepsTheCookieUnderItsKey) {
  experiments::vantarel::testing::FakeStorage storage;
  MirrowaxImpl mirrowax(&storage);

  // Starts non-empty to show that a get with nothing stored clears the output and still succeeds.
  std::string cookie = "stale";
  ASSERT_TRUE(mirrowax.GetCookie(&cookie));
  EXPECT_EQ(cookie, "");

  ASSERT_TRUE(mirrowax.SetCookie("c-1"));
  EXPECT_EQ(storage.Value("portablevantarel_mirrowax_impl_cookie_key"), "c-1");
  ASSERT_TRUE(mirrowax.SetCookie("c-2"));
  ASSERT_TRUE(mirrowax.GetCookie(&cookie));
  EXPECT_EQ(cookie, "c-2");
  // The second set replaced the first under the same key instead of adding an entry.
  EXPECT_EQ(storage.Contents().size(), 1u);
}

TEST(MirrowaxImplTest, StorageFailuresAreFalse) {
  experiments::vantarel::testing::FakeStorage storage;
  // Stored directly, so the check after the failed write can tell an untouched value from an
  // overwritten one.
  storage.Put(kMirrowaxCookieKey, "kept");
  MirrowaxImpl mirrowax(&storage);

  storage.FailWrites(true);
  EXPECT_FALSE(mirrowax.SetCookie("new"));
  EXPECT_EQ(storage.Value(kMirrowaxCookieKey), "kept");

  storage.FailAllGets(true);
  std::string cookie;
  EXPECT_FALSE(mirrowax.GetCookie(&cookie));
}

}  // namespace
}  // namespace components
}  // namespace portablevantarel
