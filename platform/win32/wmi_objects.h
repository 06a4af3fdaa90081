// Factories of the WMI classes for CoCreateInstance (each new object holds
// one reference).
#ifndef KEST_PLATFORM_WIN32_WMI_OBJECTS_H_
#define KEST_PLATFORM_WIN32_WMI_OBJECTS_H_

#include "platform/win32/objbase.h"

namespace kest::win32 {

IUnknown* NewWbemLocator();
IUnknown* NewWbemRefresher();

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_WMI_OBJECTS_H_
