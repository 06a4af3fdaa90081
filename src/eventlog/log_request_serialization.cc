// Writes a log request's fields around its events, so that a batch of a
// thousand events is serialized once and never copied into the request.
#include "eventlog/log_request_serialization.h"

#include <cstdint>
#include <utility>

#include "absl/functional/function_ref.h"
#include "base/log/check.h"
#include "eventlog/store/in_memory_log_event_set.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/wire_format_lite.h"

namespace wireless_halvern_kest_kestlog {
namespace {

using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::io::CodedOutputStream;
using ::google::protobuf::internal::WireFormatLite;

constexpr uint32_t kLogEventTag =
    WireFormatLite::MakeTag(LogRequest::kLogEventFieldNumber,
                            WireFormatLite::WIRETYPE_LENGTH_DELIMITED);

// The fields that come after log_event on the wire.
const std::vector<const FieldDescriptor*>& LaterFields() {
  static const auto* const fields = [] {
    auto* later = new std::vector<const FieldDescriptor*>;
    const google::protobuf::Descriptor* descriptor = LogRequest::descriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
      if (descriptor->field(i)->number() > LogRequest::kLogEventFieldNumber) {
        later->push_back(descriptor->field(i));
      }
    }
    return later;
  }();
  return *fields;
}

// `request`'s fields with `events_size` bytes of log_event entries, written
// by `write_events`, between the earlier and the later fields.
std::string Splice(LogRequest request, size_t events_size,
                   absl::FunctionRef<uint8_t*(uint8_t*)> write_events) {
  DCHECK_EQ(request.log_event_size(), 0);
  LogRequest later;
  // Swapping moves sub-messages and strings without copying them.
  request.GetReflection()->SwapFields(&request, &later, LaterFields());

  const size_t size = request.ByteSizeLong() + events_size + later.ByteSizeLong();
  std::string bytes;
  bytes.resize(size);
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  out = request.SerializeWithCachedSizesToArray(out);
  out = write_events(out);
  out = later.SerializeWithCachedSizesToArray(out);
  CHECK_EQ(out, reinterpret_cast<uint8_t*>(bytes.data()) + size);
  return bytes;
}

}  // namespace

std::string SerializeLogRequest(LogRequest request,
                                const std::vector<LogEvent>& events) {
  size_t events_size = 0;
  for (const LogEvent& event : events) {
    // Also caches each event's size for the writing below.
    const size_t event_size = event.ByteSizeLong();
    events_size += CodedOutputStream::VarintSize32(kLogEventTag) +
                   CodedOutputStream::VarintSize64(event_size) + event_size;
  }
  return Splice(std::move(request), events_size, [&events](uint8_t* out) {
    for (const LogEvent& event : events) {
      out = CodedOutputStream::WriteVarint32ToArray(kLogEventTag, out);
      out = CodedOutputStream::WriteVarint64ToArray(event.GetCachedSize(), out);
      out = event.SerializeWithCachedSizesToArray(out);
    }
    return out;
  });
}

std::string SerializeLogRequest(LogRequest request, const LogEventSet& events) {
  // The in-memory store hands its events out as bytes.
  const auto* in_memory = dynamic_cast<const InMemoryLogEventSet*>(&events);
  const std::vector<std::shared_ptr<const std::string>>* serialized =
      in_memory == nullptr ? nullptr : in_memory->serialized_events();
  if (serialized == nullptr) {
    return SerializeLogRequest(std::move(request), events.GetLogEvents());
  }
  size_t events_size = 0;
  for (const auto& event : *serialized) {
    events_size += CodedOutputStream::VarintSize32(kLogEventTag) +
                   CodedOutputStream::VarintSize64(event->size()) +
                   event->size();
  }
  return Splice(std::move(request), events_size, [serialized](uint8_t* out) {
    for (const auto& event : *serialized) {
      out = CodedOutputStream::WriteVarint32ToArray(kLogEventTag, out);
      out = CodedOutputStream::WriteVarint64ToArray(event->size(), out);
      out = CodedOutputStream::WriteStringToArray(*event, out);
    }
    return out;
  });
}

}  // namespace wireless_halvern_kest_kestlog
