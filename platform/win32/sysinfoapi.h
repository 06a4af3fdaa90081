// The processor count and the calling process's id.
#ifndef KEST_PLATFORM_WIN32_SYSINFOAPI_H_
#define KEST_PLATFORM_WIN32_SYSINFOAPI_H_

#include "platform/win32/types.h"

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

// Page size and the number of online processors; the rest is zero.
void GetSystemInfo(SYSTEM_INFO* info);

DWORD GetCurrentProcessId();

#endif  // KEST_PLATFORM_WIN32_SYSINFOAPI_H_
