// Every Win32 stand-in header, for code that includes the platform's
// umbrella header.
#ifndef KEST_PLATFORM_WIN32_WINDOWS_H_
#define KEST_PLATFORM_WIN32_WINDOWS_H_

#include "platform/win32/combaseapi.h"
#include "platform/win32/debugapi.h"
#include "platform/win32/dpapi.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/io.h"
#include "platform/win32/ioapiset.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/stringapiset.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/types.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winioctl.h"
#include "platform/win32/winnt.h"

#endif  // KEST_PLATFORM_WIN32_WINDOWS_H_
