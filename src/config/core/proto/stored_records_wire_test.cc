// Golden bytes of the stored configuration records: what a value in the
// key/value store holds for registrations, packages, snapshots and accounts.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/internal_storage.pb.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/proto/wire_test_util.h"
#include "gtest/gtest.h"

namespace experiments::vantarel::cpp_proto {
namespace {

using ::experiments::testing::Bytes;
using ::experiments::testing::DeterministicHexOf;
using ::experiments::testing::HexOf;

using ::experiments::testing::EncodingCase;

TEST(StoredRecordsWireTest, FieldEncodings) {
  const EncodingCase cases[] = {
      {"cookie never set is absent",
       [] { return HexOf(ConfigurationPackage()); }, ""},
      {"cookie set to empty is present",
       [] {
         // Setting the empty string makes the field present, written as tag 52 for field 10 and
         // length 0. This keeps an empty cookie apart from one that was never set.
         ConfigurationPackage package;
         package.set_mirrowax_cookie("");
         return HexOf(package);
       },
       "5200"},
      {"registration: negative version, empty params present",
       [] {
         // The baseline is a varint in this record, 2809, while the scope of a request carries it
         // as eight fixed bytes. The negative version takes the ten-byte form.
         RegistrationInfo info;
         info.set_config_package("p");
         info.set_version(-1);
         info.add_log_sources("s");
         info.set_params("");
         info.set_baseline_cl(9);
         return HexOf(info);
       },
       "0a0170" "10ffffffffffffffffff01" "1a0173" "2200" "2809"},
      {"long flag is eight fixed bytes",
       [] {
         Flag flag;
         // With all bits set a varint would need ten bytes; the fixed form behind tag 09 stays at
         // eight.
         flag.set_long_value(std::numeric_limits<uint64_t>::max());
         return HexOf(flag);
       },
       "09ffffffffffffffff"},
      {"a false flag is still written",
       [] {
         Flag flag;
         flag.set_bool_value(false);
         return HexOf(flag);
       },
       "1000"},
      {"the last value set wins the oneof",
       [] {
         Flag flag;
         // Setting a second member of a oneof clears the first, so the string leaves no bytes and
         // only field 6 with the value 1 remains.
         flag.set_string_value("x");
         flag.set_deleted(true);
         return HexOf(flag);
       },
       "3001"},
      {"empty account id is present",
       [] {
         UncommittedConfigurationPackage package;
         package.set_account_id("");
         return HexOf(package);
       },
       "2200"},
      {"partition map keyed by id, parameters by name",
       [] {
         // Both maps hold a single entry, so plain serialization has only one possible order. The
         // name "f" appears twice in the bytes, once as the map key and once as the parameter's
         // own name. The outer length 15 is 21 bytes: the key 0805, then 2 + 17 for the partition.
         UncommittedConfigurationPackage package;
         UncommittedConfigurationPackage::Partition& partition =
             (*package.mutable_partitions())[5];
         partition.set_tag("t");
         skewbeam::Param& param = (*partition.mutable_params())["f"];
         param.set_name("f");
         param.set_bool_value(true);
         param.set_value_type(skewbeam::Param::BOOL_VALUE);
         return HexOf(package);
       },
       "3215" "0805" "1211" "0a0174" "120c" "0a0166" "1207" "0a0166" "1801"
       "4802"},
      {"accounts keep an empty id in its position",
       [] {
         // An empty element is still written as 0a00, so "a" stays at index 1 after a round trip.
         Accounts accounts;
         accounts.add_id("");
         accounts.add_id("a");
         return HexOf(accounts);
       },
       "0a00" "0a0161"},
      {"deterministic output orders the flags by name",
       [] {
         // The flags are inserted as b, then a, so the expected order can only come from sorting.
         // Plain serialization promises no order for map entries.
         ConfigurationPackage package;
         (*package.mutable_flags())["b"].set_deleted(true);
         (*package.mutable_flags())["a"].set_bool_value(true);
         return DeterministicHexOf(package);
       },
       "3a07" "0a0161" "12021001" "3a07" "0a0162" "12023001"},
  };
  for (const EncodingCase& c : cases) {
    EXPECT_EQ(c.hex(), c.expected) << c.what;
  }
}

TEST(StoredRecordsWireTest, ReservedFieldThreeParsesAsUnknown) {
  // Field 3 is not used by either package record; a stored value carrying it
  // still parses, and the bytes survive a rewrite.
  ConfigurationPackage committed;
  // 1801 is field 3 as a varint holding 1. The name behind it is still read, so the unknown field
  // does not end the parse.
  ASSERT_TRUE(committed.ParseFromString(Bytes("1801" "0a0170")));
  EXPECT_EQ(committed.name(), "p");
  EXPECT_EQ(committed.GetReflection()->GetUnknownFields(committed).field_count(),
            1);
  UncommittedConfigurationPackage uncommitted;
  ASSERT_TRUE(uncommitted.ParseFromString(Bytes("1801")));
  EXPECT_EQ(HexOf(uncommitted), "1801");
}

TEST(StoredRecordsWireTest, UnparsableValuesAreRejected) {
  // What a corrupted stored value may look like: the readers treat a failed
  // parse as corrupted data.
  const char* corrupt[] = {
      "0a05",                  // length beyond the end
      "ff",                    // truncated tag
      "0a01701080808080",      // truncated varint
      "07",                    // wire type 7 does not exist
  };
  // These are errors of the wire format and not of a schema, so both record types must refuse
  // them. In the third input a complete field 1 comes first: a failed parse can leave fields
  // filled in, and only the return value tells that the message is unusable.
  for (const char* hex : corrupt) {
    RegistrationInfo info;
    EXPECT_FALSE(info.ParseFromString(Bytes(hex))) << hex;
    UncommittedConfigurationPackage package;
    EXPECT_FALSE(package.ParseFromString(Bytes(hex))) << hex;
  }
}

}  // namespace
}  // namespace experiments::vantarel::cpp_proto
