// The trust provider's action identifiers.
#ifndef KEST_PLATFORM_WIN32_SOFTPUB_H_
#define KEST_PLATFORM_WIN32_SOFTPUB_H_

#include "platform/win32/shlobj.h"  // GUID

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}: Authenticode verification.
#define WINTRUST_ACTION_GENERIC_VERIFY_V2                 \
  GUID {                                                  \
    0x00aac56bu, 0xcd44u, 0x11d0u, {                      \
      0x8cu, 0xc2u, 0x00u, 0xc0u, 0x4fu, 0xc2u, 0x95u, 0xeeu \
    }                                                     \
  }

#endif  // KEST_PLATFORM_WIN32_SOFTPUB_H_
