// The objects behind manager and service handles, in a table of their own:
// an SC_HANDLE is never a kernel handle (CloseHandle does not take one).
#ifndef KEST_PLATFORM_WIN32_SERVICE_HANDLES_H_
#define KEST_PLATFORM_WIN32_SERVICE_HANDLES_H_

#include <memory>
#include <string>

#include "platform/win32/service_store.h"
#include "platform/win32/winsvc.h"

namespace kest::win32 {

struct ManagerObject {
  std::string folder;
  DWORD access = 0;  // granted rights, generic rights mapped
};

struct ServiceObject {
  ServiceLocation location;
  uint64_t record_id = 0;
  DWORD access = 0;
};

// Generic rights of a request mapped to the manager's or a service's own.
DWORD MapManagerAccess(DWORD desired_access);
DWORD MapServiceAccess(DWORD desired_access);

SC_HANDLE InsertManager(ManagerObject manager);
SC_HANDLE InsertService(ServiceObject service);

// The object behind an open handle of that kind, or null with
// ERROR_INVALID_HANDLE.
std::shared_ptr<const ManagerObject> LookupManager(SC_HANDLE handle);
std::shared_ptr<const ServiceObject> LookupService(SC_HANDLE handle);

// Removes a handle of either kind; false with ERROR_INVALID_HANDLE when it
// is not open.
bool CloseScHandle(SC_HANDLE handle);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SERVICE_HANDLES_H_
