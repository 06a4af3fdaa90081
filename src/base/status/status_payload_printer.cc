// Printing of status payloads: error-space payloads by their space, message
// sets and generated messages in protobuf's one-line text form.
#include "base/status/status_payload_printer.h"

#include <memory>
#include <string>

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "base/proto/message_set_payload.pb.h"
#include "base/status/error_space.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"

namespace util {
namespace {

// protobuf's one-line form may end with a blank; the status text does not.
std::string OneLineText(const google::protobuf::Message& message) {
  std::string text = message.ShortDebugString();
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

absl::optional<std::string> PrintErrorSpacePayload(const absl::Cord& payload) {
  absl::optional<ErrorSpacePayloadFields> fields =
      ParseErrorSpacePayload(payload);
  if (!fields.has_value()) return absl::nullopt;
  const ErrorSpace* space = FindErrorSpace(fields->space);
  if (space == nullptr) space = UnknownErrorSpace();
  return absl::StrCat(space->SpaceName(), "::", space->String(fields->code));
}

absl::optional<std::string> PrintMessageSet(const absl::Cord& payload) {
  MessageSetPayload message_set;
  if (!message_set.ParseFromString(std::string(payload))) return absl::nullopt;
  return OneLineText(message_set);
}

// The message named by the type URL as protobuf's Any names it: the text
// after the last '/'.
absl::optional<std::string> PrintGeneratedMessage(absl::string_view type_url,
                                                  const absl::Cord& payload) {
  const std::size_t slash = type_url.rfind('/');
  if (slash == absl::string_view::npos || slash + 1 == type_url.size()) {
    return absl::nullopt;
  }
  const std::string full_name(type_url.substr(slash + 1));
  const google::protobuf::Descriptor* descriptor =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
          full_name);
  if (descriptor == nullptr) return absl::nullopt;
  const google::protobuf::Message* prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(
          descriptor);
  if (prototype == nullptr) return absl::nullopt;
  std::unique_ptr<google::protobuf::Message> message(prototype->New());
  if (!message->ParseFromString(std::string(payload))) return absl::nullopt;
  return OneLineText(*message);
}

}  // namespace

absl::optional<std::string> PrintStatusPayload(absl::string_view type_url,
                                               const absl::Cord& payload) {
  if (type_url == kErrorSpacePayloadTypeUrl) {
    return PrintErrorSpacePayload(payload);
  }
  if (type_url == kMessageSetPayloadTypeUrl) return PrintMessageSet(payload);
  return PrintGeneratedMessage(type_url, payload);
}

}  // namespace util
