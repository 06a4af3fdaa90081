// WriteHexErrorCode.
#include "base/platform_status/hex_error_code.h"

#include <ios>

namespace tarno::util {

void WriteHexErrorCode(std::ostream& stream, std::int32_t code) {
  const std::ios_base::fmtflags flags = stream.flags();
  const char fill = stream.fill();
  // noshowbase matters when the caller has set showbase: 234 would otherwise come out as 0x0XEA.
  // The cast shows -1 as FFFFFFFF.
  stream << "0x" << std::hex << std::uppercase << std::noshowbase
         << static_cast<std::uint32_t>(code);
  stream.flags(flags);
  stream.fill(fill);
}

}  // namespace tarno::util
