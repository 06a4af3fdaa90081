// Names of the portable status values, served from a table filled once from
// the generated enum descriptor.
#include "base/platform_status/status_code_payload.h"

#include <array>

#include "absl/strings/cord.h"
#include "base/proto/portable_status.pb.h"
#include "google/protobuf/descriptor.h"

namespace tarno::util {
namespace {

// The schema numbers its values from 1 to 359.
constexpr int kFirstTabled = 1;
// The table has kLastTabled + 1 = 360 slots so that a value is its own index; slot 0 stays empty.
constexpr int kLastTabled = 359;

using NameTable = std::array<absl::string_view, kLastTabled + 1>;

const NameTable& Names() {
  // The first caller fills the table under the language's guard for local statics; later calls
  // only read it. It is never freed, so it can still be used during shutdown.
  static const NameTable* const table = [] {
    auto* names = new NameTable();
    const google::protobuf::EnumDescriptor* descriptor =
        velmo::ds::Status_descriptor();
    for (int i = 0; i < descriptor->value_count(); ++i) {
      const google::protobuf::EnumValueDescriptor* value = descriptor->value(i);
      // Keeps the index inside the array. Values outside the range are looked up by number in
      // PortableStatusName instead.
      if (value->number() >= kFirstTabled && value->number() <= kLastTabled) {
        (*names)[value->number()] = value->name();
      }
    }
    return names;
  }();
  return *table;
}

}  // namespace

absl::string_view PortableStatusName(int value) {
  // A number in the range that the enum does not define yields the empty view its slot started
  // with.
  if (value >= kFirstTabled && value <= kLastTabled) return Names()[value];
  const google::protobuf::EnumValueDescriptor* found =
      velmo::ds::Status_descriptor()->FindValueByNumber(value);
  return found == nullptr ? absl::string_view() : found->name();
}

void AttachStatusCodePayload(absl::Status* status, int value) {
  if (status->ok()) return;
  // A value without a name still sets the payload, with empty text.
  status->SetPayload(kStatusCodePayloadTypeUrl,
                     absl::Cord(PortableStatusName(value)));
}

}  // namespace tarno::util
