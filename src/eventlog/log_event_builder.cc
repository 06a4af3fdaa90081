// Turning a builder's fields into a LogEvent, or straight into its bytes.
#include "eventlog/log_event_builder.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/log/check.h"
#include "eventlog/proto/device_experiment_ids.pb.h"
#include "eventlog/proto/experiment_ids.pb.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/wire_format_lite.h"

namespace wireless_halvern_kest_kestlog {
namespace {

using ::google::protobuf::io::CodedOutputStream;
using ::google::protobuf::internal::WireFormatLite;

// Low 32 bits as a signed value, as the event's int32 fields carry them.
int32_t Low32(int64_t value) {
  // Going through uint32_t drops the upper half first: 4294967297 becomes 1, and 4294967295
  // becomes -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// A length-delimited field's whole size: tag, length and `length` bytes.
size_t BytesFieldSize(int field_number, size_t length) {
  // LengthDelimitedSize counts the length varint as well as the bytes: 5 bytes take 6, and 200
  // bytes take 202, before the tag is added.
  return WireFormatLite::TagSize(field_number, WireFormatLite::TYPE_BYTES) +
         WireFormatLite::LengthDelimitedSize(length);
}

// Returns the position after the last byte written. `out` needs room for BytesFieldSize of the
// same arguments.
uint8_t* WriteBytesField(int field_number, absl::string_view bytes,
                         uint8_t* out) {
  out = WireFormatLite::WriteTagToArray(
      field_number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
  out = CodedOutputStream::WriteVarint32ToArray(
      static_cast<uint32_t>(bytes.size()), out);
  return CodedOutputStream::WriteRawToArray(bytes.data(),
                                            static_cast<int>(bytes.size()), out);
}

// Size of the DeviceExperimentIds whose `always` holds `ids`.
size_t ClearBlobSize(const std::vector<int64_t>& ids) {
  size_t size = 0;
  for (int64_t id : ids) {
    // Each id carries its own tag, the unpacked form that WriteTail also writes. A negative id
    // takes 10 value bytes, because an int32 is sign-extended to 64 bits on the wire.
    size += WireFormatLite::TagSize(
                experiments::skewbeam::DeviceExperimentIds::kAlwaysFieldNumber,
                WireFormatLite::TYPE_INT32) +
            WireFormatLite::Int32Size(Low32(id));
  }
  return size;
}

// The tag's size depends on the field number and not on which varint type is named, so TYPE_INT64
// serves for int32 and bool fields too.
size_t VarintFieldSize(int field_number, size_t value_size) {
  return WireFormatLite::TagSize(field_number, WireFormatLite::TYPE_INT64) +
         value_size;
}

}  // namespace

// Copies the strings, so the builder keeps its fields and can build again.
std::unique_ptr<LogEvent> LogEventBuilder::Build() const& {
  auto event = std::make_unique<LogEvent>();
  // Present even when empty.
  event->set_source_extension(source_extension_);
  for (const std::string& token : experiment_tokens_) {
    event->mutable_experiment_ids()->add_encrypted_blob(token);
  }
  BuildRest(event.get());
  return event;
}

// Moves the source extension and the tokens out of an expiring builder, which saves copying what
// may be large strings.
std::unique_ptr<LogEvent> LogEventBuilder::Build() && {
  auto event = std::make_unique<LogEvent>();
  event->set_source_extension(std::move(source_extension_));
  for (std::string& token : experiment_tokens_) {
    event->mutable_experiment_ids()->add_encrypted_blob(std::move(token));
  }
  // Works after the moves because BuildRest reads neither the source extension nor the tokens.
  BuildRest(event.get());
  return event;
}

// Sets the fields both Build overloads share. The event time is set even when it is zero; the
// other single fields are left absent at their default. Any condition changed here must change in
// TailSize and WriteTail too, or Build and SerializeEvent produce different events.
void LogEventBuilder::BuildRest(LogEvent* event) const {
  event->set_event_time_ms(event_time_ms_);
  // Uptime and boot count are dropped when negative as well as when zero, whereas a negative event
  // code or flow id is kept.
  if (uptime_ms_ > 0) event->set_event_uptime_ms(uptime_ms_);
  if (boot_count_ > 0) event->set_boot_count(boot_count_);
  if (!experiment_ids_.empty()) {
    experiments::skewbeam::DeviceExperimentIds ids;
    for (int64_t id : experiment_ids_) ids.add_always(Low32(id));
    // The ids are serialized into a bytes field, so the event carries them as a message inside a
    // blob. The call adds to the same ExperimentIds that already holds any tokens.
    event->mutable_experiment_ids()->set_clear_blob(ids.SerializeAsString());
  }
  if (!cookie_override_.empty()) {
    event->set_mirrowax_cookie_override(cookie_override_);
  }
  if (!component_id_.empty()) event->set_component_id(component_id_);
  if (event_code_ != 0) event->set_event_code(event_code_);
  if (event_flow_id_ != 0) event->set_event_flow_id(event_flow_id_);
  if (user_initiated_) event->set_is_user_initiated(true);
  // Zero is not filtered out here: every stored code becomes an entry.
  for (int64_t code : test_codes_) event->add_test_code(Low32(code));
}

// The event's bytes are its head (event time, then the tag and length of the
// source extension), the source extension, and its tail (every later field).
// The writing follows BuildRest field for field, in ascending field number as
// generated serialization orders them; the tests compare the two.

size_t LogEventBuilder::HeadSize(size_t payload) const {
  // BytesFieldSize includes the payload, so subtracting it leaves just the tag and length. The
  // head grows with the payload's size: the length takes one byte up to 127 and two from 128.
  return VarintFieldSize(LogEvent::kEventTimeMsFieldNumber,
                         WireFormatLite::Int64Size(event_time_ms_)) +
         BytesFieldSize(LogEvent::kSourceExtensionFieldNumber, payload) -
         payload;
}

// Stops where the payload begins; the SerializeEvent overloads put the payload there themselves.
uint8_t* LogEventBuilder::WriteHead(size_t payload, uint8_t* out) const {
  out = WireFormatLite::WriteInt64ToArray(LogEvent::kEventTimeMsFieldNumber,
                                          event_time_ms_, out);
  out = WireFormatLite::WriteTagToArray(
      LogEvent::kSourceExtensionFieldNumber,
      WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
  return CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(payload),
                                                out);
}

// Works from the inside out, since each length prefix needs the size of what it encloses: first
// the id blob, then the ExperimentIds around it. `total` is left to TailSize.
LogEventBuilder::TailSizes LogEventBuilder::ExperimentIdsSizes() const {
  using experiments::skewbeam::ExperimentIds;
  TailSizes sizes;
  if (!experiment_ids_.empty()) {
    sizes.clear_blob = ClearBlobSize(experiment_ids_);
    sizes.experiment_ids +=
        BytesFieldSize(ExperimentIds::kClearBlobFieldNumber, sizes.clear_blob);
  }
  for (const std::string& token : experiment_tokens_) {
    sizes.experiment_ids += BytesFieldSize(
        ExperimentIds::kEncryptedBlobFieldNumber, token.size());
  }
  return sizes;
}

// Adds up exactly what WriteTail will write, under the same conditions in the same order. A field
// changed in only one of the two trips the CHECKs in SerializeEvent.
LogEventBuilder::TailSizes LogEventBuilder::TailSize() const {
  TailSizes sizes = ExperimentIdsSizes();
  size_t& size = sizes.total;
  if (user_initiated_) {
    // A bool's value is a single byte.
    size += VarintFieldSize(LogEvent::kIsUserInitiatedFieldNumber, 1);
  }
  if (event_code_ != 0) {
    size += VarintFieldSize(LogEvent::kEventCodeFieldNumber,
                            WireFormatLite::Int32Size(event_code_));
  }
  if (event_flow_id_ != 0) {
    size += VarintFieldSize(LogEvent::kEventFlowIdFieldNumber,
                            WireFormatLite::Int64Size(event_flow_id_));
  }
  // Either kind of experiment data makes the nested message present, just as Build creates it only
  // when there is a token or an id to add.
  if (!experiment_tokens_.empty() || !experiment_ids_.empty()) {
    size += BytesFieldSize(LogEvent::kExperimentIdsFieldNumber,
                           sizes.experiment_ids);
  }
  if (uptime_ms_ > 0) {
    size += VarintFieldSize(LogEvent::kEventUptimeMsFieldNumber,
                            WireFormatLite::Int64Size(uptime_ms_));
  }
  for (int64_t code : test_codes_) {
    size += VarintFieldSize(LogEvent::kTestCodeFieldNumber,
                            WireFormatLite::Int32Size(Low32(code)));
  }
  if (boot_count_ > 0) {
    size += VarintFieldSize(LogEvent::kBootCountFieldNumber,
                            WireFormatLite::Int64Size(boot_count_));
  }
  if (!component_id_.empty()) {
    size += BytesFieldSize(LogEvent::kComponentIdFieldNumber,
                           component_id_.size());
  }
  if (!cookie_override_.empty()) {
    size += BytesFieldSize(LogEvent::kMirrowaxCookieOverrideFieldNumber,
                           cookie_override_.size());
  }
  return sizes;
}

// Takes the nested lengths from `sizes`, so they must come from TailSize on the same, unchanged
// fields.
uint8_t* LogEventBuilder::WriteTail(const TailSizes& sizes,
                                    uint8_t* out) const {
  using experiments::skewbeam::DeviceExperimentIds;
  using experiments::skewbeam::ExperimentIds;
  if (user_initiated_) {
    out = WireFormatLite::WriteBoolToArray(LogEvent::kIsUserInitiatedFieldNumber,
                                           true, out);
  }
  if (event_code_ != 0) {
    out = WireFormatLite::WriteInt32ToArray(LogEvent::kEventCodeFieldNumber,
                                            event_code_, out);
  }
  if (event_flow_id_ != 0) {
    out = WireFormatLite::WriteInt64ToArray(LogEvent::kEventFlowIdFieldNumber,
                                            event_flow_id_, out);
  }
  if (!experiment_tokens_.empty() || !experiment_ids_.empty()) {
    out = WireFormatLite::WriteTagToArray(
        LogEvent::kExperimentIdsFieldNumber,
        WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
    out = CodedOutputStream::WriteVarint32ToArray(
        static_cast<uint32_t>(sizes.experiment_ids), out);
    // The blob goes before the tokens although Build adds the tokens first: the order of bytes
    // follows the field numbers, not the order of the setters.
    if (!experiment_ids_.empty()) {
      out = WireFormatLite::WriteTagToArray(
          ExperimentIds::kClearBlobFieldNumber,
          WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
      out = CodedOutputStream::WriteVarint32ToArray(
          static_cast<uint32_t>(sizes.clear_blob), out);
      // Writes the DeviceExperimentIds content straight into the buffer without a temporary
      // message. It must fill exactly the sizes.clear_blob bytes announced above.
      for (int64_t id : experiment_ids_) {
        out = WireFormatLite::WriteInt32ToArray(
            DeviceExperimentIds::kAlwaysFieldNumber, Low32(id), out);
      }
    }
    for (const std::string& token : experiment_tokens_) {
      out = WriteBytesField(ExperimentIds::kEncryptedBlobFieldNumber, token, out);
    }
  }
  if (uptime_ms_ > 0) {
    out = WireFormatLite::WriteInt64ToArray(LogEvent::kEventUptimeMsFieldNumber,
                                            uptime_ms_, out);
  }
  for (int64_t code : test_codes_) {
    out = WireFormatLite::WriteInt32ToArray(LogEvent::kTestCodeFieldNumber,
                                            Low32(code), out);
  }
  if (boot_count_ > 0) {
    out = WireFormatLite::WriteInt64ToArray(LogEvent::kBootCountFieldNumber,
                                            boot_count_, out);
  }
  if (!component_id_.empty()) {
    out = WriteBytesField(LogEvent::kComponentIdFieldNumber, component_id_, out);
  }
  if (!cookie_override_.empty()) {
    out = WriteBytesField(LogEvent::kMirrowaxCookieOverrideFieldNumber,
                          cookie_override_, out);
  }
  return out;
}

// Computes all sizes first, then fills one buffer of exactly that size. The builder stays
// unchanged.
std::string LogEventBuilder::SerializeEvent() const& {
  const size_t payload = source_extension_.size();
  const size_t head = HeadSize(payload);
  const TailSizes tail = TailSize();
  std::string bytes;
  bytes.resize(head + payload + tail.total);
  auto* const begin = reinterpret_cast<uint8_t*>(bytes.data());
  // The writing happens inside the check, so a check that is compiled out in some builds must not
  // take its place.
  CHECK_EQ(WriteHead(payload, begin), begin + head);
  std::memcpy(begin + head, source_extension_.data(), source_extension_.size());
  CHECK_EQ(WriteTail(tail, begin + head + payload),
           begin + bytes.size());
  return bytes;
}

std::string LogEventBuilder::SerializeEvent() && {
  // The sizes have to be taken before the source extension is moved away below.
  const size_t payload = source_extension_.size();
  const size_t head = HeadSize(payload);
  const TailSizes tail = TailSize();
  // Within the room that SetSourceExtension reserved, the payload moves up
  // in its own buffer and nothing is allocated.
  std::string bytes = std::move(source_extension_);
  bytes.resize(head + payload + tail.total);
  // Taken after the resize, which may have moved the buffer.
  auto* const begin = reinterpret_cast<uint8_t*>(bytes.data());
  // The ranges overlap whenever the payload is longer than the head, so memcpy would not do: with
  // a head of 10 and a payload of 300, bytes 0 to 299 move to 10 to 309.
  std::memmove(begin + head, begin, payload);
  // Must follow the move, as the head overwrites the place where the payload started.
  CHECK_EQ(WriteHead(payload, begin), begin + head);
  CHECK_EQ(WriteTail(tail, begin + head + payload), begin + bytes.size());
  return bytes;
}

}  // namespace wireless_halvern_kest_kestlog
