// Writes a log request's fields around its events, so that a batch of a
// thousand events is serialized once and never copied.
#include "eventlog/log_request_serialization.h"

#include <cstdint>
#include <utility>

#include "base/log/check.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/wire_format_lite.h"

namespace wireless_halvern_kest_kestlog {
namespace {

using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::io::CodedOutputStream;
using ::google::protobuf::internal::WireFormatLite;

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

}  // namespace

std::string SerializeLogRequest(LogRequest request,
                                const std::vector<LogEvent>& events) {
  DCHECK_EQ(request.log_event_size(), 0);
  LogRequest later;
  // Swapping moves sub-messages and strings without copying them.
  request.GetReflection()->SwapFields(&request, &later, LaterFields());

  const uint32_t tag = WireFormatLite::MakeTag(
      LogRequest::kLogEventFieldNumber, WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
  size_t size = request.ByteSizeLong() + later.ByteSizeLong();
  for (const LogEvent& event : events) {
    // Also caches each event's size for the writing below.
    const size_t event_size = event.ByteSizeLong();
    size += CodedOutputStream::VarintSize32(tag) +
            CodedOutputStream::VarintSize64(event_size) + event_size;
  }

  std::string bytes;
  bytes.resize(size);
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  out = request.SerializeWithCachedSizesToArray(out);
  for (const LogEvent& event : events) {
    out = CodedOutputStream::WriteVarint32ToArray(tag, out);
    out = CodedOutputStream::WriteVarint64ToArray(event.GetCachedSize(), out);
    out = event.SerializeWithCachedSizesToArray(out);
  }
  out = later.SerializeWithCachedSizesToArray(out);
  CHECK_EQ(out, reinterpret_cast<uint8_t*>(bytes.data()) + size);
  return bytes;
}

std::string SerializeLogRequest(LogRequest request, const LogEventSet& events) {
  return SerializeLogRequest(std::move(request), events.GetLogEvents());
}

}  // namespace wireless_halvern_kest_kestlog
