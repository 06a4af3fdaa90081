// Encoding and strict parsing of the manager's and dispatcher's messages.
#include "platform/win32/service_messages.h"

#include <cstring>

#include "platform/win32/utf_conversion.h"

namespace kest::win32 {
namespace {

// Writes each message as a string of little-endian fields and reads it back, refusing whatever
// deviates. An encoder puts its kind's magic first and then the fields in a fixed order; the
// matching parser takes the same order through a FieldReader, which shrinks its view as it goes,
// and then requires that nothing is left. The encoders do not look at argument text, so its rules
// are enforced in ParseStart. A new field has to go into both sides at the same place.
constexpr uint32_t kStartMagic = 0x5356534B;    // "KSVS"
constexpr uint32_t kControlMagic = 0x4356534B;  // "KSVC"
constexpr uint32_t kReplyMagic = 0x5256534B;    // "KSVR"

void Put32(std::string& out, uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out.append(bytes, 4);
}

// Reads fields off the front of a message.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

  // Takes four bytes or none: when fewer are left, both the view and *value stay as they were. The
  // cast through unsigned char keeps a byte such as 0xFF from sign-extending over the higher bits.
  bool Read32(uint32_t* value) {
    if (rest_.size() < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      *value |= static_cast<uint32_t>(static_cast<unsigned char>(rest_[i]))
                << (8 * i);
    }
    rest_.remove_prefix(4);
    return true;
  }

  // Low half first, as EncodeStart writes the record id. If only that half is present, its bytes
  // are consumed while *value stays unset, so the caller has to give up on the message.
  bool Read64(uint64_t* value) {
    uint32_t low = 0, high = 0;
    if (!Read32(&low) || !Read32(&high)) return false;
    *value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }

  // The result points into the message and is valid only as long as its bytes.
  bool ReadBytes(size_t size, std::string_view* bytes) {
    if (rest_.size() < size) return false;
    *bytes = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }

  bool Magic(uint32_t expected) {
    uint32_t magic = 0;
    return Read32(&magic) && magic == expected;
  }

  bool AtEnd() const { return rest_.empty(); }
  size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

// A NUL would end the argument early in a wide C string. Tabs and other control characters pass
// here, while IsRecordText refuses them.
bool IsArgumentText(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         Utf8ToWide(text).has_value();
}

}  // namespace

std::optional<std::string> EncodeStart(const StartMessage& start) {
  std::string out;
  Put32(out, kStartMagic);
  Put32(out, start.generation);
  Put32(out, static_cast<uint32_t>(start.record_id));
  Put32(out, static_cast<uint32_t>(start.record_id >> 32));
  Put32(out, static_cast<uint32_t>(start.arguments.size()));
  for (const std::string& argument : start.arguments) {
    // Bounds each size before it is narrowed to 32 bits; the total, including the 20 bytes ahead
    // of the arguments, is checked after the loop.
    if (argument.size() > kMaxServiceMessageSize) return std::nullopt;
    Put32(out, static_cast<uint32_t>(argument.size()));
    out += argument;
  }
  if (out.size() > kMaxServiceMessageSize) return std::nullopt;
  return out;
}

std::string EncodeControl(const ControlMessage& control) {
  std::string out;
  Put32(out, kControlMagic);
  Put32(out, control.control);
  Put32(out, control.event_type);
  Put32(out, control.session_id);
  return out;
}

std::string EncodeReply(DWORD result) {
  std::string out;
  Put32(out, kReplyMagic);
  Put32(out, result);
  return out;
}

std::optional<StartMessage> ParseStart(std::string_view bytes) {
  if (bytes.size() > kMaxServiceMessageSize) return std::nullopt;
  FieldReader reader(bytes);
  StartMessage start;
  uint32_t count = 0;
  if (!reader.Magic(kStartMagic) || !reader.Read32(&start.generation) ||
      !reader.Read64(&start.record_id) || !reader.Read32(&count)) {
    return std::nullopt;
  }
  // Every argument takes at least its 4-byte length.
  if (count > reader.left() / 4) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    std::string_view argument;
    if (!reader.Read32(&size) || !reader.ReadBytes(size, &argument) ||
        !IsArgumentText(argument)) {
      return std::nullopt;
    }
    start.arguments.emplace_back(argument);
  }
  if (!reader.AtEnd()) return std::nullopt;
  return start;
}

std::optional<ControlMessage> ParseControl(std::string_view bytes) {
  FieldReader reader(bytes);
  ControlMessage control;
  if (!reader.Magic(kControlMagic) || !reader.Read32(&control.control) ||
      !reader.Read32(&control.event_type) ||
      !reader.Read32(&control.session_id) || !reader.AtEnd()) {
    return std::nullopt;
  }
  return control;
}

std::optional<DWORD> ParseReply(std::string_view bytes) {
  FieldReader reader(bytes);
  uint32_t result = 0;
  if (!reader.Magic(kReplyMagic) || !reader.Read32(&result) ||
      !reader.AtEnd()) {
    return std::nullopt;
  }
  return result;
}

}  // namespace kest::win32
