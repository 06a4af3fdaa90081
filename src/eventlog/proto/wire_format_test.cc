// Golden bytes of the event-logging wire schema: defaults that are read but
// not written, presence of empty fields, id narrowing, and client
// information carried through unchanged.
#include <functional>
#include <string>
#include <utility>

#include "absl/strings/escaping.h"
#include "eventlog/log_event_builder.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "eventlog/proto/device_experiment_ids.pb.h"
#include "eventlog/proto/experiment_ids.pb.h"
#include "eventlog/proto/log_context.pb.h"
#include "gtest/gtest.h"

namespace wireless_halvern_kest_kestlog {
namespace {

using ::wireless_halvern_kest_kestlog::cplusplus::proto::LogContext;

// Pins the exact bytes of the event-logging messages, so that a change of field number, type,
// packing or default shows up as a different hex string. Most tests fill a message or use the
// builder, serialize it and compare through this helper; those for responses and client
// information start from hex, parse it and check the values or the bytes written back. Bytes are
// used instead of a round trip because a round trip would still pass if writer and reader changed
// together.
std::string Hex(const std::string& bytes) {
  return absl::BytesToHexString(bytes);
}
std::string Bytes(const std::string& hex) { return absl::HexStringToBytes(hex); }

TEST(WireFormatTest, LogResponseWaitDefaultsToMinusOne) {
  struct Case {
    std::string hex;
    bool has_wait;
    int64_t wait;
  };
  // The wait is field 1, a varint: e8 07 is 104 + 7 * 128 = 1000. A wait of -1 that was sent reads
  // the same as the default, so only has_wait tells them apart. In the last case b8 01 is the tag
  // of field 23, which parsing accepts without setting the wait.
  const Case cases[] = {
      {"", false, -1},
      {"08e807", true, 1000},
      {"08ffffffffffffffffff01", true, -1},
      // Only an unknown field.
      {"b8010a", false, -1},
  };
  for (const Case& c : cases) {
    LogResponse response;
    ASSERT_TRUE(response.ParseFromString(Bytes(c.hex))) << c.hex;
    EXPECT_EQ(response.has_next_request_wait_millis(), c.has_wait) << c.hex;
    EXPECT_EQ(response.next_request_wait_millis(), c.wait) << c.hex;
  }
}

TEST(WireFormatTest, DefaultsAreReadButNotWritten) {
  LogEvent event;
  EXPECT_EQ(event.timezone_offset_seconds(), 180000);
  EXPECT_EQ(event.internal_event(), LogEvent::NONE);
  // Reading a default does not set the field, so the message still serializes to nothing.
  EXPECT_EQ(event.SerializeAsString(), "");
  LogRequest request;
  EXPECT_EQ(request.log_source(), LogSourceEnum::UNKNOWN);
  EXPECT_EQ(request.qos_tier(), QosTierConfiguration::ANY_NETWORK_OK);
  EXPECT_EQ(request.SerializeAsString(), "");
  LogContext context;
  EXPECT_EQ(context.log_source(), LogSourceEnum::UNKNOWN);
  EXPECT_EQ(context.SerializeAsString(), "");
}

TEST(WireFormatTest, FieldEncodings) {
  struct Case {
    const char* what;
    std::function<std::string()> serialize;
    std::string hex;
  };
  // The time-zone offset is zigzag-encoded: 180000 becomes 360000, the varint c0 fc 15. Unpacked
  // test codes repeat the tag a0 01 for each value, while packed dimensions share one tag and a
  // length. The log source UNKNOWN is -1, sign-extended to 64 bits and hence ten bytes. In the
  // request, d2 12 is 2386, and the fields come out in order of number, not in the order they were
  // set.
  const Case cases[] = {
      {"time-zone default written once set",
       [] {
         LogEvent e;
         e.set_timezone_offset_seconds(180000);
         return e.SerializeAsString();
       },
       "78c0fc15"},
      {"empty source extension is present",
       [] {
         LogEvent e;
         e.set_source_extension("");
         return e.SerializeAsString();
       },
       "3200"},
      {"test codes are not packed",
       [] {
         LogEvent e;
         e.add_test_code(1);
         e.add_test_code(-1);
         return e.SerializeAsString();
       },
       "a00101a001ffffffffffffffffff01"},
      {"generic dimensions are packed",
       [] {
         LogEvent e;
         e.add_generic_dimensions(1);
         e.add_generic_dimensions(2);
         return e.SerializeAsString();
       },
       "da01020102"},
      {"unknown log source is a ten-byte varint",
       [] {
         LogContext c;
         c.set_log_source(LogSourceEnum::UNKNOWN);
         return c.SerializeAsString();
       },
       "10ffffffffffffffffff01"},
      {"request of the desktop services source",
       [] {
         LogRequest r;
         r.set_request_time_ms(1);
         r.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
         r.set_mirrowax_cookie("");
         r.mutable_client_info();
         r.add_log_event()->set_event_time_ms(2);
         return r.SerializeAsString();
       },
       "0a0010d2121a0208022001" "3a00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(c.serialize()), c.hex) << c.what;
  }
}

TEST(WireFormatTest, BuilderEventBytes) {
  LogEventBuilder builder(1);
  builder.SetExperimentTokens({"t"});
  // Ids are narrowed to 32 bits: 4294967297 is 2^32 + 1 and becomes 1, while 2147483648 is 2^31
  // and becomes -2147483648. The test code 4294967296 becomes 0 in the same way and is still
  // written.
  builder.SetExperimentIds({4294967297, 2147483648});
  builder.SetTestCodes({4294967296, 7});
  // Build on an lvalue leaves the builder's contents in place, so it has to come before the moving
  // Build, which may empty them.
  const std::string copied = Hex(builder.Build()->SerializeAsString());
  // A builder consumed by the logger moves its fields into the same bytes.
  EXPECT_EQ(Hex(std::move(builder).Build()->SerializeAsString()), copied);
  EXPECT_EQ(copied,
            "0801"                      // event_time_ms 1
            "3200"                      // empty source extension
            "820112"                    // experiment_ids, 18 bytes
            "0a0d"                      //   clear_blob, 13 bytes
            "1801"                      //     always 1
            "1880808080f8ffffffff01"    //     always -2147483648
            "120174"                    //   encrypted_blob "t"
            "a00100"                    // test_code 0
            "a00107");                  // test_code 7

  // Nothing set but the time: the empty source extension is still written.
  EXPECT_EQ(Hex(LogEventBuilder(0).Build()->SerializeAsString()), "08003200");
}

TEST(WireFormatTest, ClientInformationPassesThroughUnchanged) {
  // Type 38 with desktop-services information that carries a field this
  // schema does not name (field 9).
  const std::string desktop = "0826" "e20109" "0801" "1203312e32" "4801";
  ClientInfo info;
  ASSERT_TRUE(info.ParseFromString(Bytes(desktop)));
  EXPECT_EQ(info.client_type(), ClientInfo::DESKTOP_SERVICES);
  EXPECT_EQ(info.desktop_services_client_info().build_version(), "1.2");
  EXPECT_EQ(Hex(info.SerializeAsString()), desktop);
  // A copied message has to keep the unknown field too.
  EXPECT_EQ(Hex(ClientInfo(info).SerializeAsString()), desktop);

  // Each of the other desktop clients' members survives the copy into a
  // ClientInfo of type 27, inner fields included.
  for (const char* member : {"1202", "1a02", "2202", "2a02"}) {
    const std::string host_bytes = std::string(member) + "0801";
    PortableVantarelLibraryClientInfo library;
    ASSERT_TRUE(library.ParseFromString(Bytes(host_bytes)));
    ClientInfo copy;
    copy.set_client_type(ClientInfo::PORTABLE_VANTAREL_LIBRARY);
    *copy.mutable_portable_vantarel_library_client_info() = library;
    EXPECT_EQ(Hex(copy.SerializeAsString()), "081b" "ba0104" + host_bytes);
  }
}

TEST(WireFormatTest, DeviceExperimentIdsAreNotPacked) {
  experiments::skewbeam::DeviceExperimentIds ids;
  ids.add_always(1);
  ids.add_always(2);
  // Each value has its own tag 18; packed, the same list would be 1a 02 01 02.
  EXPECT_EQ(Hex(ids.SerializeAsString()), "18011802");
}

}  // namespace
}  // namespace wireless_halvern_kest_kestlog
