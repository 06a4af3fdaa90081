// The crash-dump library's error-reporting support: run in the reporting
// process, it has the crashed process's own handler take the dump.
#ifndef KEST_PLATFORM_CRASHDUMP_WER_EXCEPTION_EVENT_H_
#define KEST_PLATFORM_CRASHDUMP_WER_EXCEPTION_EVENT_H_

#include <cstddef>

#include "platform/win32/types.h"
#include "platform/win32/werapi.h"

namespace crashpad::wer {

// `context` is what the crashed process registered with its module (the
// address of its registration block in that process); `handled_codes`
// (`code_count` of them) limits the exception codes taken, none meaning
// every code. True when the crashed process's handler took the dump.
bool ExceptionEvent(const DWORD* handled_codes, size_t code_count,
                    PVOID context,
                    const WER_RUNTIME_EXCEPTION_INFORMATION* exception);

}  // namespace crashpad::wer

#endif  // KEST_PLATFORM_CRASHDUMP_WER_EXCEPTION_EVENT_H_
