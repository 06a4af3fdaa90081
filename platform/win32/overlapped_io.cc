// GetOverlappedResult and CancelIoEx on file and pipe handles (any other
// kind is ERROR_INVALID_HANDLE). Only pipes have operations that stay
// pending; for a file the OVERLAPPED already holds the result.
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/ioapiset.h"
#include "platform/win32/overlapped_status.h"
#include "platform/win32/pipe_end.h"
#include "platform/win32/winerror.h"

namespace {

// Routes overlapped-result and cancel calls by the kind of object behind the handle. Both public
// functions pass the failure-injection point, then FileOrPipe, which leaves the last error set
// whenever it returns null, so they just return FALSE. A pipe end keeps its own pending operations
// and answers for itself; a file is answered from the OVERLAPPED's fields.
std::shared_ptr<kest::win32::KernelObject> FileOrPipe(HANDLE handle) {
  std::shared_ptr<kest::win32::KernelObject> object =
      kest::win32::Lookup<kest::win32::KernelObject>(handle);
  if (object == nullptr) return nullptr;
  if (object->kind() != kest::win32::ObjectKind::kFile &&
      object->kind() != kest::win32::ObjectKind::kPipe) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

}  // namespace

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped,
                         LPDWORD bytes_transferred, BOOL wait) {
  if (kest::win32::InjectedFailure("GetOverlappedResult")) return FALSE;
  std::shared_ptr<kest::win32::KernelObject> object = FileOrPipe(file);
  if (object == nullptr) return FALSE;
  if (overlapped == nullptr || bytes_transferred == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a pipe end uses `wait`; the file path below never blocks.
  if (auto pipe = std::dynamic_pointer_cast<kest::win32::PipeEnd>(object)) {
    return pipe->OverlappedResult(overlapped, bytes_transferred, wait != FALSE);
  }
  if (overlapped->Internal == kest::win32::kStatusPending) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  *bytes_transferred = static_cast<DWORD>(overlapped->InternalHigh);
  // The byte count is stored before the status is decoded, so a failure reports it too: 0x80000005
  // gives FALSE with ERROR_MORE_DATA and the bytes already moved.
  const DWORD error = kest::win32::ErrorFromStatus(overlapped->Internal);
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  if (kest::win32::InjectedFailure("CancelIoEx")) return FALSE;
  std::shared_ptr<kest::win32::KernelObject> object = FileOrPipe(file);
  if (object == nullptr) return FALSE;
  if (auto pipe = std::dynamic_pointer_cast<kest::win32::PipeEnd>(object)) {
    return pipe->Cancel(overlapped);
  }
  // A file has nothing pending to cancel, whichever OVERLAPPED is named.
  SetLastError(ERROR_NOT_FOUND);
  return FALSE;
}
