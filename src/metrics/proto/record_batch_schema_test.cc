// The record batch schema's encoding: explicit presence, strings that are not
// UTF-8, open and closed enums, and the one-of merge rule.
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"

namespace logs_proto_kest_desktop_services {
namespace {

// Exercises the generated record batch messages in memory: the tests set fields, serialize, parse
// or merge, then compare presence flags, values and exact bytes. Each test builds its own
// messages, so nothing is shared and they can run in any order. Bytes go through one hex helper
// where the expected encoding is spelled out, and are compared as raw strings where only a round
// trip matters.
std::string Hex(const std::string& bytes) { return absl::BytesToHexString(bytes); }

TEST(RecordBatchSchemaTest, FieldsThatWereSetAreWrittenEvenWhenZero) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* hex;
  };
  // Calling a setter marks the field present even when the value equals the default, and
  // mutable_event_details() alone marks the sub-message present with nothing in it. The last case,
  // where no setter ran, is the contrast: it serializes to no bytes at all.
  Record zero_record;
  zero_record.set_event_code(0);
  zero_record.set_event_client_time_usec(0);
  zero_record.mutable_event_details();
  SessionInfo empty_info;
  empty_info.set_session_id("");
  empty_info.set_client_start_time_usec(0);
  InstallerInvariants not_first;
  not_first.set_first_install(false);
  RecordDetails empty_sub;
  empty_sub.mutable_package_details();
  const Case cases[] = {
      {"record of zeros", zero_record.SerializeAsString(), "080010001a00"},
      {"empty session info", empty_info.SerializeAsString(), "0a001000"},
      {"false bool", not_first.SerializeAsString(), "0800"},
      {"empty sub-message", empty_sub.SerializeAsString(), "1a00"},
      {"nothing set", Record().SerializeAsString(), ""},
  };
  // All cases share one expectation, so the name is streamed to tell which of them failed.
  for (const Case& c : cases) EXPECT_EQ(Hex(c.bytes), c.hex) << c.name;
}

TEST(RecordBatchSchemaTest, StringsThatAreNotUtf8RoundTripUnchanged) {
  // 0xff and 0xfe occur nowhere in valid UTF-8, and 0xc3 is a lead byte with no continuation byte
  // after it, so no part of this string would pass a UTF-8 check.
  const std::string invalid("\xff\xfe\xc3", 3);
  PackageDetails package;
  package.set_package_name(invalid);
  RecordDetails details;
  *details.mutable_package_details() = package;
  const std::string bytes = details.SerializeAsString();

  RecordDetails parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.package_details().package_name(), invalid);
  // Serializing again shows that parsing replaced or dropped nothing, which the getter alone would
  // not prove for the message as a whole.
  EXPECT_EQ(parsed.SerializeAsString(), bytes);
}

TEST(RecordBatchSchemaTest, OpenEnumsKeepUnknownNumbersInTheField) {
  // release_channel = 99, windows_process_integrity = -1 (ten-byte varint).
  ReleaseInvariants release;
  ASSERT_TRUE(release.ParseFromString(std::string("\x18\x63", 2)));
  EXPECT_TRUE(release.has_release_channel());
  EXPECT_EQ(release.release_channel(), 99);
  EXPECT_EQ(Hex(release.SerializeAsString()), "1863");

  IpcContextDetails::IpcOriginDetails origin;
  // A negative enum value is sign-extended to 64 bits before it is written. At seven bits per byte
  // that takes ten bytes, so with the tag byte the field is eleven bytes long.
  origin.set_windows_process_integrity(-1);
  IpcContextDetails::IpcOriginDetails parsed;
  ASSERT_TRUE(parsed.ParseFromString(origin.SerializeAsString()));
  EXPECT_EQ(parsed.windows_process_integrity(), -1);
  EXPECT_EQ(Hex(origin.SerializeAsString()), "20ffffffffffffffffff01");
}

TEST(RecordBatchSchemaTest, ClosedEnumsKeepUnknownNumbersAsUnknownFields) {
  const std::string unknown_assembly("\x08\x09", 2);       // 9
  // The varint's first byte gives the low seven bits, 72, and the second gives 1 * 128, together
  // 200.
  const std::string unknown_node_id("\x08\xc8\x01", 3);  // 200
  ReleaseInvariants release;
  ASSERT_TRUE(release.ParseFromString(unknown_assembly));
  // Parsing succeeds although the number has no enumerator, but the field reads as unset. Code
  // that looks only at has_assembly() cannot tell this from a missing value; the number is found
  // only among the unknown fields.
  EXPECT_FALSE(release.has_assembly());
  EXPECT_EQ(release.GetReflection()->GetUnknownFields(release).field_count(), 1);

  ExecutableNodeDetails node;
  ASSERT_TRUE(node.ParseFromString(unknown_node_id));
  EXPECT_FALSE(node.has_id());

  // Both are written back, also from inside a batch.
  DesktopServicesRecordBatch batch;
  *batch.mutable_session_invariants()->mutable_release() = release;
  *batch.add_records()->mutable_event_details()->mutable_executable_node_details() =
      node;
  // The unknown numbers have to survive three steps here: copying into the nested message,
  // serializing the batch and parsing it again.
  DesktopServicesRecordBatch reparsed;
  ASSERT_TRUE(reparsed.ParseFromString(batch.SerializeAsString()));
  EXPECT_EQ(reparsed.session_invariants().release().SerializeAsString(),
            unknown_assembly);
  EXPECT_EQ(reparsed.records(0).event_details().executable_node_details()
                .SerializeAsString(),
            unknown_node_id);
}

TEST(RecordBatchSchemaTest, MergingInvariantsKeepsTheLatestOneOfMember) {
  SessionInvariants invariants;
  SessionInvariants first;
  first.mutable_installer()->set_first_install(true);
  SessionInvariants second;
  // The false is set explicitly, so it counts as present and overwrites the earlier true when
  // merged. A field that was merely left at its default would leave the true in place.
  second.mutable_installer()->set_first_install(false);
  SessionInvariants unrelated;
  unrelated.mutable_kest_arcade()->set_app_version("1.2");

  invariants.MergeFrom(first);
  invariants.MergeFrom(second);
  // This message has no installer, so merging it adds kest_arcade and leaves the merged installer
  // as it was.
  invariants.MergeFrom(unrelated);
  ASSERT_TRUE(invariants.has_installer());
  EXPECT_FALSE(invariants.installer().first_install());
  EXPECT_EQ(invariants.kest_arcade().app_version(), "1.2");
}

TEST(RecordBatchSchemaTest, OneOfOfVerificationErrorsHoldsOneMember) {
  AppIdentityVerificationDetails details;
  details.set_yorin_integrity_status(2);
  // Setting the second member clears the first, so has_yorin_integrity_status() turns false
  // without an explicit clear.
  details.set_authenticode_failure_reason(1);
  EXPECT_FALSE(details.has_yorin_integrity_status());
  EXPECT_EQ(details.error_detail_case(),
            AppIdentityVerificationDetails::kAuthenticodeFailureReason);
}

}  // namespace
}  // namespace logs_proto_kest_desktop_services
