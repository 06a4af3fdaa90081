// GetSystemInfo over sysconf.
#include <unistd.h>

#include <cstring>

#include "platform/win32/sysinfoapi.h"

// Clears the structure, then fills two fields from sysconf; a processor count that is not positive
// becomes 0.
void GetSystemInfo(SYSTEM_INFO* info) {
  std::memset(info, 0, sizeof *info);
  info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 0;
}
