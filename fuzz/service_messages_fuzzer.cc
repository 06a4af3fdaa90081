// Fuzzes the parsers of the messages a service's dispatcher and the service
// manager read from each other's sockets: a message that parses must encode
// back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/service_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest::win32;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const std::optional<StartMessage> start = ParseStart(bytes)) {
    const std::optional<std::string> again = EncodeStart(*start);
    if (!again || *again != bytes) std::abort();
  }
  if (const std::optional<ControlMessage> control = ParseControl(bytes)) {
    if (EncodeControl(*control) != bytes) std::abort();
  }
  if (const std::optional<DWORD> reply = ParseReply(bytes)) {
    if (EncodeReply(*reply) != bytes) std::abort();
  }
  return 0;
}
