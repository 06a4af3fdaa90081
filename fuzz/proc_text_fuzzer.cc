// Fuzzes the parsers of the /proc texts the process stand-ins read (stat,
// statm, status, environ and the system's stat), each given the whole
// input. Byte 0 also picks the stat field to read.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/proc_text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest::win32;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string_view fields = StatFieldsAfterName(text);
  // A suffix of the text, after the last ')'.
  Check(fields.empty() || (fields.data() + fields.size() == text.data() + size &&
                           fields.find(')') == std::string_view::npos));
  StatNumericField(fields, size > 0 ? data[0] % 64 : 22);

  // As read: NUL-terminated, in a buffer of exactly its size.
  std::vector<char> terminated(text.begin(), text.end());
  terminated.push_back('\0');
  pid_t parent = -1;
  pid_t group = -1;
  if (StatParentAndGroup(terminated.data(), &parent, &group)) {
    Check(parent >= 0 && group >= 0);
  }

  std::string name;
  uint64_t ticks = 0;
  if (StatNameAndTicks(text, &name, &ticks)) Check(name.size() < size);
  uint64_t resident = 0;
  uint64_t shared = 0;
  StatmPages(text, &resident, &shared);
  IdleTicksOfAllProcessors(text);

  StatusNumbers(text, "Gid:");
  StatusNumbers(text, "Groups:");
  SessionFromEnvironment(text);
  return 0;
}
