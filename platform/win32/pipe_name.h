// Pipe names: "\\.\pipe\" followed by the name, letters compared without
// case, mapped onto a socket address in the abstract namespace.
#ifndef KEST_PLATFORM_WIN32_PIPE_NAME_H_
#define KEST_PLATFORM_WIN32_PIPE_NAME_H_

#include <optional>
#include <string>

#include "platform/win32/types.h"

namespace kest::win32 {

// Whether `path` is in the pipe namespace at all.
bool IsPipePath(LPCWSTR path);

// The abstract socket address (leading NUL included) of a pipe path, or
// nullopt when the name is empty or not valid UTF-16.
std::optional<std::string> PipeSocketAddress(LPCWSTR path);

// Opens a client end of the pipe `path` (CreateFileW on a pipe name).
HANDLE OpenPipeClient(LPCWSTR path, DWORD desired_access);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PIPE_NAME_H_
