// Reading a process's modules from the kernel's maps text. The text is
// bounded and parsed strictly: a malformed line is skipped, never trusted.
#include "platform/crashdump/module_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>

namespace crashpad {
namespace {

// The leading space belongs to the mark, so removing it from "/lib/a.so (deleted)" leaves exactly
// "/lib/a.so".
constexpr std::string_view kDeletedMark = " (deleted)";
// Far above any real process's maps; a bound, not an expectation.
constexpr size_t kMaxMapsSize = 64 << 20;

// Takes the next field up to a space; false when the line ends first.
bool NextField(std::string_view* line, std::string_view* field) {
  // A space at the front means an empty field and is refused. As one space is removed per field,
  // doubled spaces between the leading fields make the line malformed.
  const size_t space = line->find(' ');
  if (space == 0 || space == std::string_view::npos) return false;
  *field = line->substr(0, space);
  line->remove_prefix(space + 1);
  return true;
}

// Sixteen hexadecimal or twenty decimal digits are enough for any 64-bit value. from_chars reports
// overflow, and the comparison with the end refuses trailing characters, as in "12x".
bool ParseNumber(std::string_view text, int base, uint64_t* value) {
  if (text.empty() || text.size() > 16 + (base == 10 ? 4 : 0)) return false;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Requires start < end, so ModulesFromMaps can subtract the two without wrapping and no module has
// size 0.
bool ParseRange(std::string_view text, MapsEntry* entry) {
  const size_t dash = text.find('-');
  return dash != std::string_view::npos &&
         ParseNumber(text.substr(0, dash), 16, &entry->start) &&
         ParseNumber(text.substr(dash + 1), 16, &entry->end) &&
         entry->start < entry->end;
}

// Each column allows its own letter or the alternative, as in "r-xp"; the last is 'p' or 's'.
bool ParsePermissions(std::string_view text, MapsEntry* entry) {
  static constexpr char kAllowed[4][3] = {"r-", "w-", "x-", "ps"};
  if (text.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (text[i] != kAllowed[i][0] && text[i] != kAllowed[i][1]) return false;
    entry->permissions[i] = text[i];
  }
  entry->permissions[4] = '\0';
  return true;
}

// Checks the form only; the numbers are not kept.
bool ParseDevice(std::string_view text) {
  const size_t colon = text.find(':');
  uint64_t unused = 0;
  return colon != std::string_view::npos &&
         ParseNumber(text.substr(0, colon), 16, &unused) &&
         ParseNumber(text.substr(colon + 1), 16, &unused);
}

bool IsFileBacked(const MapsEntry& entry) {
  return entry.inode != 0 && !entry.path.empty() && entry.path[0] == '/';
}

}  // namespace

bool ParseMapsLine(std::string_view line, MapsEntry* entry) {
  *entry = MapsEntry();
  std::string_view field;
  // The order is that of the columns, since each NextField call consumes its part of the line. On
  // failure the entry may be partly filled.
  if (!NextField(&line, &field) || !ParseRange(field, entry) ||
      !NextField(&line, &field) || !ParsePermissions(field, entry) ||
      !NextField(&line, &field) || !ParseNumber(field, 16, &entry->offset) ||
      !NextField(&line, &field) || !ParseDevice(field)) {
    return false;
  }
  // The inode ends the line for an anonymous mapping; otherwise spaces pad
  // the path's column and the path runs to the end, spaces included.
  const size_t space = line.find(' ');
  if (!ParseNumber(line.substr(0, space), 10, &entry->inode)) return false;
  if (space == std::string_view::npos) return true;
  line.remove_prefix(space);
  // With only padding after the inode the search finds nothing, and the minimum then removes the
  // rest and leaves an empty path.
  line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
  if (line.find('\n') != std::string_view::npos ||
      line.find('\0') != std::string_view::npos) {
    return false;
  }
  if (line.size() > kDeletedMark.size() &&
      line.substr(line.size() - kDeletedMark.size()) == kDeletedMark) {
    entry->deleted = true;
    line.remove_suffix(kDeletedMark.size());
  }
  entry->path.assign(line);
  return true;
}

// Folds a file's mappings into one module. 0x1000-0x2000 at offset 0 opens it, and 0x2000-0x5000
// of the same path at offset 0x1000 extends it to size 0x4000. Another mapping at offset 0 opens a
// new module, which later mappings of that path then extend.
std::vector<ModuleSnapshot> ModulesFromMaps(std::string_view maps_text) {
  std::vector<ModuleSnapshot> modules;
  // The module each path's mappings currently extend.
  std::map<std::string, size_t, std::less<>> open;
  while (!maps_text.empty()) {
    const size_t newline = maps_text.find('\n');
    const std::string_view line = maps_text.substr(0, newline);
    maps_text.remove_prefix(newline == std::string_view::npos ? maps_text.size()
                                                              : newline + 1);
    MapsEntry entry;
    if (!ParseMapsLine(line, &entry) || !IsFileBacked(entry)) continue;
    const auto it = open.find(entry.path);
    // The comparison with the base keeps `entry.end - module.base` from wrapping. A mapping below
    // the base opens a module of its own.
    if (entry.offset != 0 && it != open.end() &&
        entry.start >= modules[it->second].base) {
      ModuleSnapshot& module = modules[it->second];
      // The maximum keeps a mapping that ends earlier from shrinking the module.
      module.size = std::max(module.size, entry.end - module.base);
      continue;
    }
    open[entry.path] = modules.size();
    modules.push_back({entry.start, entry.end - entry.start, entry.path});
  }
  return modules;
}

// On failure `*modules` is left as it was, because the text is parsed only after it has been read
// to the end.
bool ReadProcessModules(pid_t pid, std::vector<ModuleSnapshot>* modules) {
  const std::string path = "/proc/" + std::to_string(pid) + "/maps";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[16384];
  bool ok = true;
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Checked before appending, so the text never grows past the bound; a longer one is a failure,
    // not a shortened list.
    if (got < 0 || text.size() + static_cast<size_t>(got) > kMaxMapsSize) {
      ok = false;
      break;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (ok) *modules = ModulesFromMaps(text);
  return ok;
}

}  // namespace crashpad
