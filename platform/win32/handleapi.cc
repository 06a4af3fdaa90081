// CloseHandle over the handle table.
#include "platform/win32/handleapi.h"

#include "platform/win32/failure_point.h"
#include "platform/win32/handle_table.h"

// An injected failure returns before the table is touched, so the handle stays open; otherwise the
// table's bool becomes a BOOL.
BOOL CloseHandle(HANDLE object) {
  if (kest::win32::InjectedFailure("CloseHandle")) return FALSE;
  return kest::win32::Close(object) ? TRUE : FALSE;
}
