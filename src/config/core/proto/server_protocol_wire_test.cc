// Golden bytes of the configuration service's protocol: the request entries
// a sync writes, field presence, map and repeated encodings, and the field
// option on the client information.
#include <functional>
#include <string>

#include "config/core/proto/application_properties.pb.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/wire_test_util.h"
#include "gtest/gtest.h"

namespace experiments::skewbeam {
namespace {

using ::experiments::testing::Bytes;
using ::experiments::testing::HexOf;

using ::experiments::testing::EncodingCase;

// Each row's lambda builds a message and returns its hex, and the loop at the end compares it.
// Adjacent string literals join into one, so the breaks in an expected value only mark where
// fields or nested messages begin.
TEST(ServerProtocolWireTest, RequestFieldEncodings) {
  const EncodingCase cases[] = {
      {"entry without an account: index -1 as ten bytes, empty params present",
       [] {
         // Lengths nest: 0a12 opens an 18-byte scope made of the name (3 bytes), the version (2)
         // and the account (2 + 11). The account needs 11 bytes because -1 is a tag plus a
         // ten-byte varint. The closing 1200 is field 2 with length 0.
         ApplicationRequest entry;
         Scope* scope = entry.mutable_scope();
         scope->set_config_package("p");
         scope->set_version_code(3);
         scope->mutable_device_account()->set_auth_token_index(-1);
         entry.set_application_properties("");
         return HexOf(entry);
       },
       "0a12" "0a0170" "1003" "1a0b" "08ffffffffffffffffff01" "1200"},
      {"index 0 is present on the wire",
       [] {
         DeviceAccount account;
         account.set_auth_token_index(0);
         return HexOf(account);
       },
       "0800"},
      {"baseline is eight little-endian bytes",
       [] {
         Scope scope;
         // Tag 21 is field 4 with the fixed 64-bit wire type. The low byte fe comes first, and the
         // size is the same for any value, whereas a varint would need ten bytes for -2.
         scope.set_baseline_cl(-2);
         return HexOf(scope);
       },
       "21feffffffffffffff"},
      {"empty client properties, reason and client type always written",
       [] {
         ExperimentsAndConfigsRequest request;
         // Calling the mutable accessor is enough to make the submessage present, even though
         // nothing is set in it; it is written as 0a00.
         request.mutable_client_properties();
         request.set_fetch_reason(FetchReason::PERIODIC);
         // 4300 is 33 * 128 + 76. The low seven bits go first with the continuation bit set, 76 +
         // 128 = cc, and then 33 = 21.
         request.set_client_type(4300);
         return HexOf(request);
       },
       "0a00" "2001" "28cc21"},
      {"reason UNSPECIFIED is still written",
       [] {
         ExperimentsAndConfigsRequest request;
         request.set_fetch_reason(FetchReason::UNSPECIFIED);
         return HexOf(request);
       },
       "2000"},
      {"client type the enum does not name",
       [] {
         ExperimentsAndConfigsRequest request;
         // The setter takes a plain integer, so a number without a name can be sent. Being
         // negative, it is sign-extended to 64 bits and takes ten bytes.
         request.set_client_type(-7);
         return HexOf(request);
       },
       "28f9ffffffffffffffff01"},
      {"partition tag",
       [] {
         ApplicationRequest entry;
         ParamPartitionTag* tag = entry.add_param_partition_tag();
         tag->set_id(7);
         tag->set_tag("t");
         return HexOf(entry);
       },
       "1a050807120174"},
      {"app-wide properties travel as key/value entries",
       [] {
         // Looking up a missing key inserts it with an empty value. A map entry travels as a
         // message with the key in field 1 and the value in field 2, and the empty value is still
         // written as 1200.
         ExperimentsAndConfigsRequest request;
         (*request.mutable_app_wide_properties())["k"];
         return HexOf(request);
       },
       "5a050a016b1200"},
      {"cookie in the client properties",
       [] {
         ClientProperties properties;
         properties.set_pseudonymous_cookie("c");
         return HexOf(properties);
       },
       "2a0163"},
  };
  for (const EncodingCase& c : cases) {
    EXPECT_EQ(c.hex(), c.expected) << c.what;
  }
}

TEST(ServerProtocolWireTest, AbsentFieldsAreNotWritten) {
  ApplicationRequest entry;
  // The chain creates the scope and the account on the way. Only the index is set, so the scope is
  // just four bytes: the account's tag and length, then 0801.
  entry.mutable_scope()->mutable_device_account()->set_auth_token_index(1);
  entry.set_application_properties("x");
  // No registration info, tokens tag or partition tags: fields 6, 4 and 3
  // stay off the wire.
  EXPECT_EQ(HexOf(entry), "0a04" "1a020801" "120178");
}

TEST(ServerProtocolWireTest, InvalidIndicesAreWrittenUnpackedAndReadEitherWay) {
  ExperimentsAndConfigsResponse response;
  // A repeated field writes each element, so the 0 is not dropped as a default. Every element
  // carries its own tag 30, field 6 as a varint.
  response.add_invalid_auth_token_index(0);
  response.add_invalid_auth_token_index(-1);
  EXPECT_EQ(HexOf(response), "3000" "30ffffffffffffffffff01");

  struct Case {
    const char* what;
    const char* hex;
  };
  // Packed data uses tag 32, field 6 with a length: 0b covers the one byte of 0 and the ten bytes
  // of -1. A parser must accept both forms, and in the mixed row it appends the elements in wire
  // order.
  const Case inputs[] = {
      {"unpacked", "3000" "30ffffffffffffffffff01"},
      {"packed", "320b" "00" "ffffffffffffffffff01"},
      {"packed then unpacked", "320100" "30ffffffffffffffffff01"},
  };
  for (const Case& c : inputs) {
    ExperimentsAndConfigsResponse parsed;
    ASSERT_TRUE(parsed.ParseFromString(Bytes(c.hex))) << c.what;
    // Stops before the elements are read, because an index beyond the size is not allowed.
    ASSERT_EQ(parsed.invalid_auth_token_index_size(), 2) << c.what;
    EXPECT_EQ(parsed.invalid_auth_token_index(0), 0) << c.what;
    EXPECT_EQ(parsed.invalid_auth_token_index(1), -1) << c.what;
  }
}

TEST(ServerProtocolWireTest, ResponseAnswerParses) {
  // scope {config_package "p" version_code 2 device_account {1}},
  // partition {tag {id 4 tag "t"} param {name "f" int 9 type INT}
  // update_type DELETE}, tokens tag "k"; then the response's cookie "c" and
  // configuration version 8.
  const std::string hex =
      "0a22"
      "0a09" "0a0170" "1002" "1a020801"
      "1212" "0a050804120174" "1207" "0a0166" "1009" "4801" "1802"
      "3a016b"
      "1a0163" "2008";
  // The lengths in the hex must be adjusted together with the contents. The answer's 22 is 34
  // bytes: scope 2 + 9, partition 2 + 18 and tokens tag 3. The partition's 18 are its tag 2 + 5,
  // the parameter 2 + 7 and the update type 2.
  ExperimentsAndConfigsResponse response;
  ASSERT_TRUE(response.ParseFromString(Bytes(hex)));
  ASSERT_EQ(response.application_response_size(), 1);
  const ApplicationResponse& answer = response.application_response(0);
  EXPECT_EQ(answer.scope().config_package(), "p");
  EXPECT_EQ(answer.scope().version_code(), 2);
  EXPECT_EQ(answer.scope().device_account().auth_token_index(), 1);
  ASSERT_EQ(answer.param_partition_size(), 1);
  const ParamPartition& partition = answer.param_partition(0);
  EXPECT_EQ(partition.param_partition_tag().id(), 4);
  EXPECT_EQ(partition.param_partition_tag().tag(), "t");
  EXPECT_EQ(partition.update_type(), ParamPartition::DELETE);
  ASSERT_EQ(partition.param_size(), 1);
  EXPECT_EQ(partition.param(0).name(), "f");
  EXPECT_EQ(partition.param(0).value_type(), Param::INT_VALUE);
  EXPECT_EQ(partition.param(0).int_value(), 9);
  EXPECT_EQ(answer.tokens_tag(), "k");
  EXPECT_TRUE(response.has_pseudonymous_cookie());
  EXPECT_EQ(response.pseudonymous_cookie(), "c");
  EXPECT_EQ(response.server_configuration_version(), 8);
}

TEST(ServerProtocolWireTest, OnlyClientInfoCarriesTheApplicationPropertiesOption) {
  const google::protobuf::Descriptor* descriptor = ClientProperties::descriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = descriptor->field(i);
    // GetExtension() returns the option's default, false, where a field does not set it. Comparing
    // with the name test therefore checks both directions: client_info has the option and no other
    // field does.
    EXPECT_EQ(field->options().GetExtension(ignore_for_application_properties),
              field->name() == "client_info")
        << field->name();
  }
  // Looks the option up by the type it extends and its number, since the number is what identifies
  // an extension in serialized options; the name is compared afterwards.
  const google::protobuf::FieldDescriptor* option =
      google::protobuf::DescriptorPool::generated_pool()->FindExtensionByNumber(
          google::protobuf::FieldOptions::descriptor(), 102879280);
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(option->full_name(),
            "experiments.skewbeam.ignore_for_application_properties");
}

}  // namespace
}  // namespace experiments::skewbeam
