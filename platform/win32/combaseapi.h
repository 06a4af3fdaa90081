// COM task memory: the allocator for memory handed across COM interfaces.
#ifndef KEST_PLATFORM_WIN32_COMBASEAPI_H_
#define KEST_PLATFORM_WIN32_COMBASEAPI_H_

#include "platform/win32/types.h"

// `bytes` of uninitialised memory (a valid block for 0), or null.
LPVOID CoTaskMemAlloc(SIZE_T bytes);

// Frees memory from CoTaskMemAlloc; null is allowed.
extern "C" void CoTaskMemFree(LPVOID memory);

#endif  // KEST_PLATFORM_WIN32_COMBASEAPI_H_
