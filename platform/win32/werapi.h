// What error reporting hands a runtime exception module's callbacks: the
// crashed process and thread, the exception and the thread's context.
#ifndef KEST_PLATFORM_WIN32_WERAPI_H_
#define KEST_PLATFORM_WIN32_WERAPI_H_

#include "platform/win32/exception_context.h"
#include "platform/win32/types.h"

using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PBOOL = BOOL*;

struct WER_RUNTIME_EXCEPTION_INFORMATION {
  DWORD dwSize;
  HANDLE hProcess;
  HANDLE hThread;
  EXCEPTION_RECORD exceptionRecord;
  CONTEXT context;
  PCWSTR pwszReportId;
  BOOL bIsFatal;
  DWORD dwReserved;
};
using PWER_RUNTIME_EXCEPTION_INFORMATION = WER_RUNTIME_EXCEPTION_INFORMATION*;

#endif  // KEST_PLATFORM_WIN32_WERAPI_H_
