// Job objects: a group of processes that can be killed together. Only the
// kill-on-close limit is supported.
#ifndef KEST_PLATFORM_WIN32_JOBAPI_H_
#define KEST_PLATFORM_WIN32_JOBAPI_H_

#include "platform/win32/types.h"

#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x00002000u
#define JobObjectExtendedLimitInformation 9

struct IO_COUNTERS {
  ULONGLONG ReadOperationCount;
  ULONGLONG WriteOperationCount;
  ULONGLONG OtherOperationCount;
  ULONGLONG ReadTransferCount;
  ULONGLONG WriteTransferCount;
  ULONGLONG OtherTransferCount;
};

struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
  LARGE_INTEGER PerProcessUserTimeLimit;
  LARGE_INTEGER PerJobUserTimeLimit;
  DWORD LimitFlags;
  SIZE_T MinimumWorkingSetSize;
  SIZE_T MaximumWorkingSetSize;
  DWORD ActiveProcessLimit;
  ULONG_PTR Affinity;
  DWORD PriorityClass;
  DWORD SchedulingClass;
};

struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  IO_COUNTERS IoInfo;
  SIZE_T ProcessMemoryLimit;
  SIZE_T JobMemoryLimit;
  SIZE_T PeakProcessMemoryUsed;
  SIZE_T PeakJobMemoryUsed;
};

// An anonymous job (a name gives ERROR_NOT_SUPPORTED; attributes ignored).
HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name);

// JobObjectExtendedLimitInformation with no limit flag or only
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; ERROR_INVALID_PARAMETER for another
// class or a length that does not match, ERROR_NOT_SUPPORTED for other
// limits, ERROR_INVALID_HANDLE for a handle that is not a job.
BOOL SetInformationJobObject(HANDLE job, int information_class,
                             LPVOID information, DWORD length);

// Adds the process (a handle from process creation or OpenProcess) to the
// job. With kill-on-close, the job's guard process learns the member before
// this returns: when the job's last handle in this process closes, or this
// process ends in any way (SIGKILL included), the guard kills every member,
// every descendant of a member and every process left in a member's process
// group. A process can be in one job.
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);

#endif  // KEST_PLATFORM_WIN32_JOBAPI_H_
