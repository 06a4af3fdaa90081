// Wire bytes of the package-data and manifest schemas, written out by hand:
// explicit presence, UTF-8 checks, unknown fields and field order.
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "integrity/proto/manifest_location.pb.h"
#include "integrity/proto/package_data.pb.h"
#include "integrity/proto/quvo_yorin_manifest_verification_result.pb.h"
#include "integrity/proto/yorin_manifest.pb.h"

namespace {

namespace pi = ::kest::desktop::libraries::process_identity;
namespace qm = ::kest::desktop::libraries::quvo_manifest::proto;
namespace download = ::kest::cordavin::packaging::format::proto::download;

// Pins the wire format by comparing serialized messages with hex written by hand, and by parsing
// such bytes back. In each pair of tag and value the tag is the field number times 8 plus the wire
// type, so 12 is field 2 with a length and 18 is field 3 as a varint. A changed field number, type
// or presence rule therefore shows up as a byte difference. Hex turns the digits into raw bytes.
std::string Hex(absl::string_view hex) { return absl::HexStringToBytes(hex); }

TEST(PackageDataSchemaTest, PresenceIsExplicit) {
  pi::PackageDataResult result;
  result.mutable_package_data();
  // Field 2 with length 0: touching the submessage is enough to have it written, though it is
  // empty.
  EXPECT_EQ(result.SerializeAsString(), Hex("1200"));

  pi::PublicKeyData key;
  key.set_issuer_name("");
  key.set_subject_name("");
  // Fields 2 and 3, each with length 0. Without explicit presence, empty strings would be left
  // out.
  EXPECT_EQ(key.SerializeAsString(), Hex("12001a00"));

  pi::ManifestData manifest;
  manifest.set_is_developer_mode(false);
  EXPECT_EQ(manifest.SerializeAsString(), Hex("1800"));

  pi::PackageDataError error;
  error.set_error_code(pi::PackageDataError::STATUS_UNSPECIFIED);
  // Field 1 with the varint 0; the enum's zero value is written once it has been set.
  EXPECT_EQ(error.SerializeAsString(), Hex("0800"));
}

TEST(PackageDataSchemaTest, FieldOrderAndOneOfs) {
  pi::PackageData data;
  // Set in a different order from the field numbers. The expected bytes run upwards through tags
  // 0a, 1a, 2a, 32 and 4a, which are fields 1, 3, 5, 6 and 9.
  data.mutable_manifest_integrity_data()->set_file_path("m");
  data.mutable_executable_integrity_data_error()->set_message("e");
  data.mutable_signatures_data()->add_public_key_data()->set_spki_sha256("k");
  data.mutable_manifest_data()->set_package_name("p");
  data.set_executable_path("x");
  EXPECT_EQ(data.SerializeAsString(),
            Hex("0a0178") + Hex("1a030a0170") + Hex("2a050a030a016b") +
                Hex("3203120165") + Hex("4a030a016d"));
  // A later member of a one-of replaces the earlier one.
  data.mutable_manifest_data_error();
  EXPECT_FALSE(data.has_manifest_data());
}

TEST(PackageDataSchemaTest, ParsingChecksUtf8AndKeepsUnknownFields) {
  pi::proto::ManifestLocations locations;
  // {manifest_locations {executable_path: "\xff"}}
  EXPECT_FALSE(locations.ParseFromString(Hex("0a030a01ff")));
  // {manifest_locations {executable_path "a", manifest_path "b", 7: 1}}
  const std::string with_unknown = Hex("0a080a016112016238") + Hex("01");
  // The inner length 8 is 3 + 3 bytes for the two strings and 2 for the unknown field, whose tag
  // 38 is 7 * 8 + 0.
  ASSERT_TRUE(locations.ParseFromString(with_unknown));
  ASSERT_EQ(locations.manifest_locations_size(), 1);
  EXPECT_EQ(locations.manifest_locations(0).manifest_path(), "b");
  EXPECT_EQ(locations.SerializeAsString(), with_unknown);

  // An integrity status the enum does not list stays in the field.
  pi::IntegrityData integrity;
  ASSERT_TRUE(integrity.ParseFromString(Hex("1809")));
  EXPECT_EQ(integrity.integrity_status(), 9);
}

TEST(ManifestSchemaTest, ResultAndManifestBytes) {
  qm::YorinManifestVerificationResult result;
  result.mutable_manifest_info();
  EXPECT_EQ(result.SerializeAsString(), Hex("0a00"));

  // Setting the error drops manifest_info from the one-of, so the bytes below start with 12 and no
  // longer hold 0a00. Inside, 0804 is the code 4 and 12016d the message.
  result.mutable_error()->set_error_code(qm::YorinManifestDataError::SIGNATURE_INVALID);
  result.mutable_error()->set_message("m");
  EXPECT_EQ(result.SerializeAsString(), Hex("1205080412016d"));

  qm::YorinManifestInfo info;
  qm::YorinManifestInfo::FileEntry* entry = info.add_file_entries();
  entry->set_relative_file_path("a");
  entry->set_sha256_hash("");
  // The entry's 5 bytes are 0a0161 for the path and 1200 for the hash, which is empty but present.
  EXPECT_EQ(info.SerializeAsString(), Hex("0a050a01611200"));

  // {manifest_entry {file_path "f", uncompressed_size 5, crc32c 1, sha "h"}}
  download::YorinManifest manifest;
  // The length 0d is 13 = 3 + 2 + 5 + 3. Tag 1d marks field 3 as a fixed 32-bit value, low byte
  // first, so 01000000 reads as 1.
  ASSERT_TRUE(manifest.ParseFromString(Hex("0a0d0a016610051d01000000220168")));
  ASSERT_EQ(manifest.manifest_entry_size(), 1);
  EXPECT_EQ(manifest.manifest_entry(0).uncompressed_size(), 5);
  EXPECT_EQ(manifest.manifest_entry(0).crc32c(), 1u);
  EXPECT_EQ(manifest.manifest_entry(0).sha256_hash(), "h");
  // The byte ff cannot occur in UTF-8, so the whole parse fails.
  EXPECT_FALSE(manifest.ParseFromString(Hex("0a030a01ff")));
}

}  // namespace
