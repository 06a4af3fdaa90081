// The module reader's parsing of /proc maps text: whole texts and single
// lines from arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/crashdump/module_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  crashpad::MapsEntry entry;
  if (crashpad::ParseMapsLine(text, &entry) && entry.start >= entry.end) {
    std::abort();
  }
  for (const crashpad::ModuleSnapshot& module : crashpad::ModulesFromMaps(text)) {
    if (module.size == 0 || module.path.empty() || module.path[0] != '/') {
      std::abort();
    }
  }
  return 0;
}
