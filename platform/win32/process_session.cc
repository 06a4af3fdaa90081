// ProcessIdToSessionId from the XDG_SESSION_ID in /proc/<pid>/environ, the
// environment the process started with.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/proc_text.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/winerror.h"

namespace {

// The environment block (NUL-separated entries), or false with errno set.
bool ReadInitialEnvironment(DWORD process_id, std::string* block) {
  // The id goes into the path as an unsigned number, so one that names no process simply makes the
  // open fail. That failure returns at once, with errno still as open left it.
  const int fd = open(absl::StrCat("/proc/", process_id, "/environ").c_str(),
                      O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(fd, chunk, sizeof(chunk));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // close may overwrite errno, and the caller turns errno into its last-error code, so the
      // read's value is kept across the call.
      const int error = errno;
      close(fd);
      errno = error;
      return count == 0;
    }
    block->append(chunk, static_cast<size_t>(count));
  }
}

}  // namespace

namespace kest::win32 {

DWORD SessionFromEnvironment(std::string_view block) {
  // The '=' is part of the key, so a longer name such as XDG_SESSION_ID_OLD does not match.
  constexpr std::string_view kKey = "XDG_SESSION_ID=";
  while (!block.empty()) {
    const size_t end = block.find('\0');
    std::string_view entry = block.substr(0, end);
    if (entry.substr(0, kKey.size()) == kKey) {
      std::string_view value = entry.substr(kKey.size());
      uint32_t session = 0;
      // SimpleAtoi alone would let through surrounding blanks and a sign. With this check "12"
      // gives 12, while "c2", an empty value and the overflowing "4294967296" all give 0. The
      // first matching entry decides, even when its value is unusable.
      const bool digits =
          !value.empty() &&
          value.find_first_not_of("0123456789") == std::string_view::npos;
      return digits && absl::SimpleAtoi(absl::string_view(value.data(), value.size()), &session) ? session : 0;
    }
    // A last entry without a closing NUL has been examined by now. Going on would make end + 1
    // wrap to 0, remove nothing and loop for ever.
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return 0;
}

}  // namespace kest::win32

BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id) {
  if (kest::win32::InjectedFailure("ProcessIdToSessionId")) return FALSE;
  if (session_id == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string block;
  if (!ReadInitialEnvironment(process_id, &block)) {
    // Both codes mean the process is gone: ENOENT when its /proc folder is missing, ESRCH when it
    // ended between the open and the read.
    SetLastError(errno == ENOENT || errno == ESRCH
                     ? ERROR_INVALID_PARAMETER
                     : kest::win32::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  *session_id = kest::win32::SessionFromEnvironment(block);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
