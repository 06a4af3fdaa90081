// The NTSTATUS values an OVERLAPPED carries for the errors pipes give; any
// other Win32 error travels in the status facility reserved for Win32 codes.
#include "platform/win32/overlapped_status.h"

#include <cstdint>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Translates between Win32 errors and the status kept in an OVERLAPPED, and marks the start and
// finish of an operation there. StartOverlapped and FinishOverlapped bracket one operation, with
// the event that OverlappedEvent finds. Both translations search the same table, so its pairs
// convert back exactly.
struct StatusPair {
  DWORD error;
  ULONG_PTR status;
};

constexpr StatusPair kStatuses[] = {
    {ERROR_MORE_DATA, 0x80000005},           // STATUS_BUFFER_OVERFLOW
    {ERROR_OPERATION_ABORTED, 0xC0000120},   // STATUS_CANCELLED
    {ERROR_BROKEN_PIPE, 0xC000014B},         // STATUS_PIPE_BROKEN
    {ERROR_PIPE_NOT_CONNECTED, 0xC00000B0},  // STATUS_PIPE_DISCONNECTED
    {ERROR_NO_DATA, 0xC00000B1},             // STATUS_PIPE_CLOSING
};

constexpr ULONG_PTR kWin32Facility = 0xC0070000;

}  // namespace

ULONG_PTR StatusFromError(DWORD error) {
  if (error == ERROR_SUCCESS) return 0;
  for (const StatusPair& pair : kStatuses) {
    if (pair.error == error) return pair.status;
  }
  // Error 5 becomes 0xC0070005, and ErrorFromStatus takes the low 16 bits back out. A code above
  // 0xFFFF would lose its upper bits.
  return kWin32Facility | (error & 0xFFFF);
}

DWORD ErrorFromStatus(ULONG_PTR status) {
  if (status == 0) return ERROR_SUCCESS;
  for (const StatusPair& pair : kStatuses) {
    if (pair.status == status) return pair.error;
  }
  if ((status & 0xFFFF0000) == kWin32Facility) {
    return static_cast<DWORD>(status & 0xFFFF);
  }
  // kStatusPending also ends up here, so callers must test for it before translating.
  return ERROR_GEN_FAILURE;
}

void StartOverlapped(OVERLAPPED* overlapped, EventObject* event) {
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  if (event != nullptr) event->Reset();
}

void FinishOverlapped(OVERLAPPED* overlapped, EventObject* event, DWORD error,
                      DWORD bytes) {
  // Both fields are written before the event is set, so a thread woken by it finds the result in
  // place.
  overlapped->Internal = StatusFromError(error);
  overlapped->InternalHigh = bytes;
  if (event != nullptr) event->Set();
}

std::shared_ptr<EventObject> OverlappedEvent(const OVERLAPPED* overlapped,
                                             bool* valid) {
  *valid = true;
  // An hEvent of 1 is just the flag bit: it counts as no event, and *valid stays true.
  const auto value = reinterpret_cast<std::uintptr_t>(overlapped->hEvent) &
                     ~std::uintptr_t{1};
  if (value == 0) return nullptr;
  std::shared_ptr<EventObject> event =
      Lookup<EventObject>(reinterpret_cast<HANDLE>(value));
  *valid = event != nullptr;
  return event;
}

}  // namespace kest::win32
