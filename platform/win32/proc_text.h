// The parsers of the /proc texts that the process stand-ins read, apart from
// the reads, so that tests and fuzz targets can give them any bytes. Each is
// defined next to its reader (named in brackets).
#ifndef KEST_PLATFORM_WIN32_PROC_TEXT_H_
#define KEST_PLATFORM_WIN32_PROC_TEXT_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace kest::win32 {

// /proc/<pid>/stat after the command name (in parentheses, and it may hold
// any character), from the space before the state; empty when no ')' is in
// the text (process_liveness.cc).
std::string_view StatFieldsAfterName(std::string_view stat);

// Numeric field `number` (counted from 1, the pid; 3 is the state) of
// `fields_after_name`, 0 when it is missing (process_liveness.cc).
unsigned long long StatNumericField(std::string_view fields_after_name,
                                    int number);

// The parent and process group from the NUL-terminated `stat`; false when
// they are not there. Allocates nothing (job_guard.cc).
bool StatParentAndGroup(const char* stat, pid_t* parent, pid_t* group);

// The command name and the user plus system ticks of `stat`; false when it
// has no name in parentheses or the ticks are not numbers
// (process_counters.cc).
bool StatNameAndTicks(const std::string& stat, std::string* name,
                      uint64_t* ticks);

// The resident and shared pages of /proc/<pid>/statm, 0 where missing
// (process_counters.cc).
void StatmPages(const std::string& statm, uint64_t* resident_pages,
                uint64_t* shared_pages);

// The idle plus I/O-wait ticks of the "cpu" line of /proc/stat
// (process_counters.cc).
uint64_t IdleTicksOfAllProcessors(const std::string& proc_stat);

// The numbers after `label` on its line of /proc/<pid>/status, nullopt
// when no line starts with it (token_information.cc).
std::optional<std::vector<unsigned long>> StatusNumbers(
    const std::string& status, const std::string& label);

// The session number of "XDG_SESSION_ID=" in an environment block of
// NUL-separated entries (/proc/<pid>/environ): 0 when it is missing or not
// all decimal digits that fit (process_session.cc).
DWORD SessionFromEnvironment(std::string_view block);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PROC_TEXT_H_
