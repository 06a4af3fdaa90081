// Resource type and id values of the user-interface headers.
#ifndef KEST_PLATFORM_WIN32_WINUSER_H_
#define KEST_PLATFORM_WIN32_WINUSER_H_

#include <cstdint>

#include "platform/win32/types.h"

#define MAKEINTRESOURCEA(id) \
  (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(id))))
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_MANIFEST MAKEINTRESOURCEA(24)

#endif  // KEST_PLATFORM_WIN32_WINUSER_H_
