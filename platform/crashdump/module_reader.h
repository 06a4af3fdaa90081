// The modules of a live process, from its /proc/<pid>/maps: file-backed
// mappings grouped by file into {base, size, path}.
#ifndef KEST_PLATFORM_CRASHDUMP_MODULE_READER_H_
#define KEST_PLATFORM_CRASHDUMP_MODULE_READER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crashdump/process_snapshot.h"

namespace crashpad {

// One line of a maps file:
//   "start-end perms offset major:minor inode [path]".
struct MapsEntry {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive, above start
  char permissions[5] = {};  // e.g. "r-xp"
  uint64_t offset = 0;
  uint64_t inode = 0;
  // Empty for an anonymous mapping; "[heap]" and the like for the kernel's
  // pseudo-mappings; for a file, its path with a " (deleted)" mark removed.
  std::string path;
  bool deleted = false;
};

// Parses one line (without its newline); false when it is malformed.
bool ParseMapsLine(std::string_view line, MapsEntry* entry);

// The modules described by a whole maps text: each file-backed mapping at
// file offset 0 starts a module; later mappings of the same file extend it.
// Anonymous and pseudo-mappings and malformed lines are left out. In
// address order.
std::vector<ModuleSnapshot> ModulesFromMaps(std::string_view maps_text);

// Reads /proc/<pid>/maps; false when it cannot be read.
bool ReadProcessModules(pid_t pid, std::vector<ModuleSnapshot>* modules);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_MODULE_READER_H_
