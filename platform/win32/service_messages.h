// The messages between the service control manager and a service's
// dispatcher: a start (the service main's arguments), its acknowledgement,
// a control and the handler's answer. Each is one SOCK_SEQPACKET message of
// little-endian 32-bit fields behind a magic number.
#ifndef KEST_PLATFORM_WIN32_SERVICE_MESSAGES_H_
#define KEST_PLATFORM_WIN32_SERVICE_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace kest::win32 {

// The largest message either side accepts: a start, and a control or reply.
inline constexpr size_t kMaxServiceMessageSize = 64 * 1024;
inline constexpr size_t kMaxControlMessageSize = 64;

struct StartMessage {
  DWORD generation = 0;
  uint64_t record_id = 0;
  // The service main's arguments: the service name, then StartServiceW's.
  std::vector<std::string> arguments;

  friend bool operator==(const StartMessage&, const StartMessage&) = default;
};

struct ControlMessage {
  DWORD control = 0;
  DWORD event_type = 0;
  DWORD session_id = 0;  // SERVICE_CONTROL_SESSIONCHANGE only

  friend bool operator==(const ControlMessage&, const ControlMessage&) = default;
};

// Nullopt when the start does not fit in one message.
std::optional<std::string> EncodeStart(const StartMessage& start);
std::string EncodeControl(const ControlMessage& control);
// The handler's result for a control; the acknowledgement of a start is the
// reply NO_ERROR.
std::string EncodeReply(DWORD result);

// Nullopt for anything but exactly one well-formed message of the kind:
// an argument of a start holds no NUL and is valid UTF-8.
std::optional<StartMessage> ParseStart(std::string_view bytes);
std::optional<ControlMessage> ParseControl(std::string_view bytes);
std::optional<DWORD> ParseReply(std::string_view bytes);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SERVICE_MESSAGES_H_
