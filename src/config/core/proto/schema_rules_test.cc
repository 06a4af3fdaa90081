// Rules every schema of the sync engine keeps: explicit presence of singular
// fields, closed enums whose undefined numbers stay unknown, and string
// fields that take any bytes.
#include <memory>
#include <string>
#include <vector>

#include "config/core/proto/commit_properties.pb.h"
#include "config/core/proto/debug_settings_data.pb.h"
#include "config/core/proto/debug_settings_service.pb.h"
#include "config/core/proto/device_config_state.pb.h"
#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/internal_storage.pb.h"
#include "config/core/proto/registration_info.pb.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/proto/vantarel_log.pb.h"
#include "config/core/proto/wire_test_util.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/stubs/logging.h"
#include "gtest/gtest.h"

namespace experiments {
namespace {

using ::experiments::testing::Bytes;
using ::experiments::testing::Hex;
using ::google::protobuf::Descriptor;
using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::FileDescriptor;
using ::google::protobuf::Message;
using ::google::protobuf::Reflection;

// One message of every schema file of the library, to reach each file.
std::vector<const FileDescriptor*> SchemaFiles() {
  // One message is enough to reach a file, because its descriptor leads to the file and from there
  // to every message in it. The files they import are not followed, so a new schema file is
  // checked only once one of its messages is listed here.
  const Descriptor* roots[] = {
      skewbeam::ExperimentsAndConfigsRequest::descriptor(),
      vantarel::cpp_proto::ConfigurationPackage::descriptor(),
      vantarel::cpp_proto::UncommittedConfigurationPackage::descriptor(),
      vantarel::ExportedDeviceConfigState::descriptor(),
      vantarel::RegistrationInfo::descriptor(),
      wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent::descriptor(),
      vantarel::halvern::client::api::CommitProperties::descriptor(),
      frameworks::debug::settings::proto::external::Metadata::descriptor(),
      frameworks::debug::settings::proto::external::UpdateSettingsRequest::
          descriptor(),
  };
  std::vector<const FileDescriptor*> files;
  for (const Descriptor* root : roots) files.push_back(root->file());
  return files;
}

// Appends the message and then its nested types, depth first, so a parent comes before its
// children. The vector is only added to, which lets the caller gather all top-level messages of a
// file in one list.
void CollectMessages(const Descriptor* message,
                     std::vector<const Descriptor*>* out) {
  // A map field makes the compiler generate a nested entry type; a map named flags yields
  // FlagsEntry. Nobody sets the fields of such a type directly, so the presence rule is not
  // applied to it.
  if (message->options().map_entry()) return;
  out->push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CollectMessages(message->nested_type(i), out);
  }
}

// Setting a singular field to its default value still writes it; proto3
// implicit presence would drop it and change what the service receives.
TEST(SchemaRulesTest, EverySingularFieldHasExplicitPresence) {
  for (const FileDescriptor* file : SchemaFiles()) {
    std::vector<const Descriptor*> messages;
    for (int i = 0; i < file->message_type_count(); ++i) {
      CollectMessages(file->message_type(i), &messages);
    }
    for (const Descriptor* descriptor : messages) {
      for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        // A repeated field has a size and no presence, so has_presence() is false for it by
        // definition. Map fields count as repeated and are skipped here too.
        if (field->is_repeated()) continue;
        EXPECT_TRUE(field->has_presence()) << field->full_name();
        // A singular message field has presence in either syntax, and there is no scalar default
        // that could be set on it, so the write check below applies to the other types only.
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) continue;
        // A new message for each field: with a shared one, the bytes of a field set earlier would
        // make the size check pass for a later field that wrote nothing.
        std::unique_ptr<Message> message(
            google::protobuf::MessageFactory::generated_factory()
                ->GetPrototype(descriptor)
                ->New());
        const Reflection* reflection = message->GetReflection();
        // Reflection ends the process when a setter does not match the field's C++ type, so each
        // type needs its own call.
        switch (field->cpp_type()) {
          case FieldDescriptor::CPPTYPE_INT32:
            reflection->SetInt32(message.get(), field, 0);
            break;
          case FieldDescriptor::CPPTYPE_INT64:
            reflection->SetInt64(message.get(), field, 0);
            break;
          case FieldDescriptor::CPPTYPE_UINT32:
            reflection->SetUInt32(message.get(), field, 0);
            break;
          case FieldDescriptor::CPPTYPE_UINT64:
            reflection->SetUInt64(message.get(), field, 0);
            break;
          case FieldDescriptor::CPPTYPE_DOUBLE:
            reflection->SetDouble(message.get(), field, 0);
            break;
          case FieldDescriptor::CPPTYPE_FLOAT:
            reflection->SetFloat(message.get(), field, 0);
            break;
          case FieldDescriptor::CPPTYPE_BOOL:
            reflection->SetBool(message.get(), field, false);
            break;
          case FieldDescriptor::CPPTYPE_ENUM:
            // value(0) selects by position, not by number: it is the first value declared, which
            // is an enum field's default unless the field names another. A closed enum need not
            // define the number 0, so setting a plain 0 would not do.
            reflection->SetEnum(message.get(), field,
                                field->enum_type()->value(0));
            break;
          case FieldDescriptor::CPPTYPE_STRING:
            // This case covers bytes fields as well as string fields, since both share the C++
            // type.
            reflection->SetString(message.get(), field, "");
            break;
          // Never reached, as message fields were skipped above; it is here so that the switch
          // names every C++ type.
          case FieldDescriptor::CPPTYPE_MESSAGE:
            break;
        }
        // A field that is present takes at least a tag byte and a value byte, such as 08 00 for a
        // zero in field 1. Under implicit presence the same call would leave the size at 0.
        EXPECT_GT(message->ByteSizeLong(), 0u) << field->full_name();
      }
    }
  }
}

// One enum field on the wire and whether its number is defined. The prototype points to a default
// instance, which lives as long as the program and is not owned here; the hex holds the tag and
// value of that field alone.
struct EnumCase {
  const Message* prototype;
  const char* field;
  const char* hex;
  bool defined;
};

// An undefined number leaves the field unset, is kept among the unknown
// fields and is written back unchanged; a defined one sets the field.
TEST(SchemaRulesTest, EnumsAreClosed) {
  namespace external = frameworks::debug::settings::proto::external;
  namespace telemetry = wireless_halvern_kest_kestlog::vantarel;
  // A tag is the field number times 8 plus the wire type: 48 is 72, so field 9 as a varint, and
  // 4806 gives it the number 6. The row of ten value bytes is -1, which a varint carries
  // sign-extended to 64 bits. Where both a defined and an undefined number are listed for a field,
  // the pair shows that the number decides, not the tag.
  const EnumCase cases[] = {
      {&skewbeam::ParamPartition::default_instance(), "update_type", "1801",
       false},
      {&skewbeam::ParamPartition::default_instance(), "update_type", "1802",
       true},
      {&skewbeam::Param::default_instance(), "value_type", "4806", false},
      {&skewbeam::Param::default_instance(), "value_type", "4805", true},
      {&skewbeam::ExperimentsAndConfigsRequest::default_instance(),
       "fetch_reason", "2018", false},
      {&skewbeam::ExperimentsAndConfigsRequest::default_instance(),
       "fetch_reason", "2013", true},
      {&skewbeam::ConfigurationTier::default_instance(), "tier", "0803", false},
      {&skewbeam::CrossAppDescriptor::default_instance(), "provenance", "1805",
       false},
      {&vantarel::RegistrationInfo::default_instance(), "registration_type",
       "4003", false},
      {&telemetry::SkewbeamSyncInfo::default_instance(), "sync_error_type",
       "3006", false},
      {&telemetry::SkewbeamSyncInfo::default_instance(), "fetch_reason",
       "10ffffffffffffffffff01", false},
      {&telemetry::ApplicationInfo::default_instance(), "log_source", "2005",
       false},
      {&telemetry::ApplicationInfo::default_instance(), "log_source", "2045",
       true},
      {&external::UpdateSettingsRequest::default_instance(), "type", "2804",
       false},
      {&external::UpdateSettingsRequest::default_instance(),
       "predefined_debug_settings_id", "3801", false},
  };
  for (const EnumCase& c : cases) {
    const std::string what = std::string(c.field) + " " + c.hex;
    // New() on a default instance yields an empty, mutable message of the same concrete type,
    // owned by the caller.
    std::unique_ptr<Message> message(c.prototype->New());
    ASSERT_TRUE(message->ParseFromString(Bytes(c.hex))) << what;
    const FieldDescriptor* field =
        message->GetDescriptor()->FindFieldByName(c.field);
    // Stops the test when a field was renamed, since the reflection calls below cannot take a null
    // field.
    ASSERT_NE(field, nullptr) << what;
    const Reflection* reflection = message->GetReflection();
    // HasField() may be called for singular fields only; for a repeated one, presence means that
    // an element was added.
    const bool present = field->is_repeated()
                             ? reflection->FieldSize(*message, field) > 0
                             : reflection->HasField(*message, field);
    EXPECT_EQ(present, c.defined) << what;
    // Each input holds exactly one field, so it is either known, leaving no unknown fields, or it
    // is the single unknown one.
    EXPECT_EQ(reflection->GetUnknownFields(*message).field_count(),
              c.defined ? 0 : 1)
        << what;
    // The bytes can be compared as a whole because there is just one field. With several, unknown
    // fields would be written after the known ones and the order could change.
    EXPECT_EQ(Hex(message->SerializeAsString()), c.hex) << what;
  }
}

// The getter of an unset field returns the field's default, so an undefined number reads the same
// as an absent field. Only the has_ accessor or the unknown fields tell it from a REPLACE that was
// sent.
TEST(SchemaRulesTest, UndefinedUpdateTypeReadsAsReplace) {
  skewbeam::ParamPartition partition;
  ASSERT_TRUE(partition.ParseFromString(Bytes("1801")));
  EXPECT_EQ(partition.update_type(), skewbeam::ParamPartition::REPLACE);
  skewbeam::Param param;
  // Value type 6 is undefined and then field 2 holds 5: the unknown number does not stop the
  // parser from reading the fields after it.
  ASSERT_TRUE(param.ParseFromString(Bytes("4806" "1005")));
  EXPECT_EQ(param.value_type(), skewbeam::Param::UNKNOWN);
  EXPECT_EQ(param.int_value(), 5);
}

// String fields are not validated: bytes that are not UTF-8 parse and come
// back unchanged. (Debug builds of generated code log a protobuf warning for
// them, which is silenced here.)
TEST(SchemaRulesTest, StringFieldsTakeAnyBytes) {
  // Silences protobuf's log only while this object lives, so it has to stay in scope for the whole
  // test.
  google::protobuf::LogSilencer silence_utf8_warnings;
  const std::string bad = "\xff\xfe";
  // 02 is the length, followed by the same two bytes as above. Each row puts its own tag in front,
  // so 52 makes it field 10.
  const std::string bad_hex = "02fffe";
  struct Case {
    const Message* prototype;
    std::string hex;  // The field's tag followed by bad_hex.
  };
  const Case cases[] = {
      {&skewbeam::Param::default_instance(), "0a" + bad_hex},
      {&skewbeam::ExperimentsAndConfigsResponse::default_instance(),
       "1a" + bad_hex},
      {&vantarel::cpp_proto::ConfigurationPackage::default_instance(),
       "52" + bad_hex},
      {&vantarel::cpp_proto::UncommittedConfigurationPackage::default_instance(),
       "22" + bad_hex},
      {&vantarel::cpp_proto::RegistrationInfo::default_instance(),
       "0a" + bad_hex},
      {&vantarel::FlagValue::default_instance(), "32" + bad_hex},
      {&frameworks::debug::settings::proto::external::
           UpdateCookieBasedStatusResponse::default_instance(),
       "0a" + bad_hex},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Message> message(c.prototype->New());
    ASSERT_TRUE(message->ParseFromString(Bytes(c.hex)))
        << message->GetTypeName();
    EXPECT_EQ(Hex(message->SerializeAsString()), c.hex)
        << message->GetTypeName();
  }
  // The round trip above would also pass if the bytes had landed among the unknown fields. Reading
  // them through the getter shows that the string field itself holds them.
  vantarel::cpp_proto::ConfigurationPackage package;
  ASSERT_TRUE(package.ParseFromString(Bytes("52" + bad_hex)));
  EXPECT_EQ(package.mirrowax_cookie(), bad);
}

}  // namespace
}  // namespace experiments
