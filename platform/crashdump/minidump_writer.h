// Writes a process snapshot as a minidump in the published Windows layout:
// header, stream directory, system information, exception, thread list,
// module list, memory list and the annotations in a stream of our own.
#ifndef KEST_PLATFORM_CRASHDUMP_MINIDUMP_WRITER_H_
#define KEST_PLATFORM_CRASHDUMP_MINIDUMP_WRITER_H_

#include <cstdint>
#include <string>

#include "platform/crashdump/process_snapshot.h"

namespace crashpad {

// Every location in a minidump is a 32-bit offset, so a dump holds less
// than 4 GiB.
inline constexpr uint64_t kMaxMinidumpSize = uint64_t{1} << 32;

// Replaces `*out` with the dump of `snapshot`. The extra memory ranges are
// merged first (see minidump_memory_plan.h), so no two memory descriptors,
// stacks included, overlap and none is empty. False, with `*out` cleared,
// when the dump would reach kMaxMinidumpSize.
bool WriteMinidump(const ProcessSnapshot& snapshot, std::string* out);

// WriteMinidump with a smaller size limit, so tests can reach the refusal
// without 4 GiB of memory.
bool WriteMinidumpWithSizeLimit(const ProcessSnapshot& snapshot,
                                uint64_t size_limit, std::string* out);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_MINIDUMP_WRITER_H_
