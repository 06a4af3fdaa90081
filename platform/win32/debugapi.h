// The debugger-output call of the Win32 debugging API. There is no debugger
// to receive the text here, so it goes nowhere unless a test captures it.
#ifndef KEST_PLATFORM_WIN32_DEBUGAPI_H_
#define KEST_PLATFORM_WIN32_DEBUGAPI_H_

#include <functional>
#include <string_view>

#include "platform/win32/types.h"

// Hands a NUL-terminated text to the debugger; null is ignored.
void OutputDebugStringA(LPCSTR output_string);

namespace kest::win32::testing {

// Every later OutputDebugStringA text is passed to `capture` (on the calling
// thread); an empty function stops capturing. The capture must accept calls
// from any thread that logs.
void SetDebugOutputCapture(std::function<void(std::string_view)> capture);

}  // namespace kest::win32::testing

#endif  // KEST_PLATFORM_WIN32_DEBUGAPI_H_
