// Reading a crashed process's state out of its memory (same user), for a
// dump that error reporting asks for on the crashed process's behalf.
#ifndef KEST_PLATFORM_CRASHDUMP_REMOTE_PROCESS_READER_H_
#define KEST_PLATFORM_CRASHDUMP_REMOTE_PROCESS_READER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/crashdump/client_message_reader.h"
#include "platform/crashdump/process_snapshot.h"

namespace crashpad {

// Copies up to `size` bytes at `address` of process `pid`; the number of
// bytes copied before the first unreadable one.
size_t ReadRemoteMemory(pid_t pid, uint64_t address, void* buffer, size_t size);

// The dump of `pid` that `request` asks for: the crashing thread's context
// and stack, the exception, the extra memory ranges, simple annotations and
// annotation list its information block points at. False when the exception is malformed.
bool SnapshotRemoteProcess(pid_t pid, const RemoteDumpRequest& request,
                           ProcessSnapshot* snapshot);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_REMOTE_PROCESS_READER_H_
