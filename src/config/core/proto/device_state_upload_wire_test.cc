// Golden bytes of the device-state upload: the exported configuration state,
// its registration records, and the debug-settings requests that carry it.
#include <functional>
#include <string>

#include "config/core/proto/debug_settings_data.pb.h"
#include "config/core/proto/debug_settings_key.pb.h"
#include "config/core/proto/debug_settings_service.pb.h"
#include "config/core/proto/device_config_state.pb.h"
#include "config/core/proto/registration_info.pb.h"
#include "config/core/proto/wire_test_util.h"
#include "gtest/gtest.h"

namespace experiments::vantarel {
namespace {

namespace external = ::frameworks::debug::settings::proto::external;
using ::experiments::testing::Bytes;
using ::experiments::testing::Hex;
using ::experiments::testing::HexOf;

using ::experiments::testing::EncodingCase;

TEST(DeviceStateUploadWireTest, ExportEncodings) {
  const EncodingCase cases[] = {
      {"an export as the core fills it has fields 1, 2, 3, 7 and 8 only",
       [] {
         ExportedDeviceConfigState state;
         state.set_config_extract_time_millis(5);
         ExportedDeviceConfigState::ConfigPackageState* committed =
             state.add_config_package_state();
         committed->set_config_package("p");
         // An element of a repeated field is written even when empty: tag 3a and length 00. With
         // 0a0170 for the name that makes the package five bytes, hence 1205.
         committed->add_experiment_token("");
         // Calling the mutable accessor is enough to mark a submessage as present, so it is
         // written as a tag with length 00.
         state.mutable_skewbeam_metadata();
         state.add_uncommitted_config_package_state();
         state.mutable_registration_infos();
         return HexOf(state);
       },
       "0805" "1205" "0a0170" "3a00" "1a00" "3a00" "4200"},
      {"weak experiment ids take one tag each",
       [] {
         ExportedDeviceConfigState::ConfigPackageState package;
         package.add_weak_experiment_ids(1);
         package.add_weak_experiment_ids(2);
         return HexOf(package);
       },
       "4001" "4002"},
      {"exported registration: int32 version, packed ids, fixed baseline",
       [] {
         RegistrationInfo info;
         info.set_config_package("p");
         info.set_version(7);
         info.add_log_source_name("s");
         info.add_experiment_id(1);
         info.add_experiment_id(2);
         // This field has a fixed width of eight little-endian bytes whatever the value, so 5
         // becomes 05 and seven zero bytes after the tag 69.
         info.set_baseline_cl(5);
         return HexOf(info);
       },
       "0a0170" "1007" "1a0173" "22020102" "690500000000000000"},
      {"enum defaults are read, not written",
       [] {
         RegistrationInfo info;
         // Reading an unset enum returns its default without setting the field, so the message
         // still serializes to nothing.
         EXPECT_EQ(info.registration_type(), RegistrationInfo::UNKNOWN);
         EXPECT_EQ(info.registration_source(),
                   RegistrationInfo::APPLICATION_METADATA);
         return HexOf(info);
       },
       ""},
      {"integer flag value",
       [] {
         FlagValue value;
         value.set_name("f");
         // A negative value is sign-extended to 64 bits, so -1 takes the full ten varint bytes:
         // nine ff and a final 01.
         value.set_int_val(-1);
         return HexOf(value);
       },
       "0a0166" "18ffffffffffffffffff01"},
  };
  for (const EncodingCase& c : cases) {
    EXPECT_EQ(c.hex(), c.expected) << c.what;
  }
}

TEST(DeviceStateUploadWireTest, RepeatedIntegersAreReadPackedOrNot) {
  // Tag 40 is field 8 as a single varint, 42 is the same field length-delimited. The parser
  // accepts both, so payloads from writers using either form can be read.
  for (const char* hex : {"4001" "4002", "4202" "0102"}) {
    ExportedDeviceConfigState::ConfigPackageState package;
    ASSERT_TRUE(package.ParseFromString(Bytes(hex))) << hex;
    ASSERT_EQ(package.weak_experiment_ids_size(), 2) << hex;
    EXPECT_EQ(package.weak_experiment_ids(1), 2) << hex;
  }
  for (const char* hex : {"2001" "2002", "2202" "0102"}) {
    RegistrationInfo info;
    ASSERT_TRUE(info.ParseFromString(Bytes(hex))) << hex;
    ASSERT_EQ(info.experiment_id_size(), 2) << hex;
    EXPECT_EQ(info.experiment_id(1), 2) << hex;
  }
}

TEST(DeviceStateUploadWireTest, SettingsUploadAsTheCoreBuildsIt) {
  ExportedDeviceConfigState state;
  state.set_config_extract_time_millis(5);
  external::Metadata metadata;
  metadata.mutable_expiration_timestamp()->set_seconds(100);

  external::UpdateSettingsRequest request;
  external::SettingWithMetadata& setting =
      (*request.mutable_updates())[frameworks::debug::settings::proto::
                                       KEY_VANTAREL_DEVICE_STATE_UPLOAD];
  // PackFrom stores the state as serialized at this moment together with its type URL; later
  // changes to `state` would not reach the request.
  setting.mutable_value()->PackFrom(state);
  *setting.mutable_metadata() = metadata;
  *request.mutable_metadata() = metadata;
  request.set_mirrowax_cookie("c");

  const std::string type_url =
      "type.googleapis.com/experiments.vantarel.ExportedDeviceConfigState";
  // The URL is built from the message's full name, so renaming the message or its package changes
  // the bytes on the wire.
  EXPECT_EQ(setting.value().type_url(), type_url);
  // updates {16: {value {url, state} metadata}}, metadata, cookie; no type.
  const std::string expected = "1254" "0810" "1250" "0a48" "0a42" +
                               Hex(type_url) + "1202" "0805" "1204" "0a020864"
                               "1a04" "0a020864" "220163";
  // Lengths nest from the inside out, headers included: the URL is 66 bytes (42), the two state
  // bytes bring the packed value to 72 (48), the metadata makes it 80 (50), and the key brings the
  // map entry to 84 (54).
  EXPECT_EQ(HexOf(request), expected);
  EXPECT_FALSE(request.has_type());
  EXPECT_EQ(request.type(),
            external::UpdateSettingsRequest::UPDATE_USER_SETTINGS);

  // Once set, even to its default, the type is written.
  request.set_type(external::UpdateSettingsRequest::UPDATE_USER_SETTINGS);
  // Field 5 has the highest number set here, so its bytes land at the end and the rest is
  // unchanged.
  EXPECT_EQ(HexOf(request), expected + "2801");
}

TEST(DeviceStateUploadWireTest, CookieStatusMessages) {
  external::UpdateCookieBasedStatusRequest request;
  request.set_mirrowax_nid("c");
  EXPECT_EQ(HexOf(request), "0a0163");

  struct Case {
    const char* hex;
    bool has_cookie;
    const char* cookie;
  };
  const Case cases[] = {
      {"", false, ""},
      {"12020803", false, ""},  // only the expiration
      {"0a0163" "12020803", true, "c"},
      {"0a00", true, ""},
  };
  for (const Case& c : cases) {
    external::UpdateCookieBasedStatusResponse response;
    ASSERT_TRUE(response.ParseFromString(Bytes(c.hex))) << c.hex;
    // The oneof case tells a cookie set to empty, 0a00, from one that is absent; the getter
    // returns an empty string for both.
    EXPECT_EQ(response.cookie_case() ==
                  external::UpdateCookieBasedStatusResponse::kMirrowaxNid,
              c.has_cookie)
        << c.hex;
    EXPECT_EQ(response.mirrowax_nid(), c.cookie) << c.hex;
  }
}

}  // namespace
}  // namespace experiments::vantarel
