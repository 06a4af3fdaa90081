// How a finished overlapped operation is recorded in its OVERLAPPED: the
// status in Internal (as the platform keeps it, NTSTATUS values) and the
// byte count in InternalHigh, then the event set.
#ifndef KEST_PLATFORM_WIN32_OVERLAPPED_STATUS_H_
#define KEST_PLATFORM_WIN32_OVERLAPPED_STATUS_H_

#include "platform/win32/event_object.h"
#include "platform/win32/types.h"

namespace kest::win32 {

inline constexpr ULONG_PTR kStatusPending = 0x00000103;

// The status recorded for a Win32 error, and back.
ULONG_PTR StatusFromError(DWORD error);
DWORD ErrorFromStatus(ULONG_PTR status);

// Marks `overlapped` pending and clears its event (when there is one).
void StartOverlapped(OVERLAPPED* overlapped, EventObject* event);

// Records the result in `overlapped` and sets its event.
void FinishOverlapped(OVERLAPPED* overlapped, EventObject* event, DWORD error,
                      DWORD bytes);

// The event of an OVERLAPPED (the low bit of hEvent is a flag and is
// ignored): null when there is none, or with last error
// ERROR_INVALID_HANDLE and *valid false when hEvent names no event.
std::shared_ptr<EventObject> OverlappedEvent(const OVERLAPPED* overlapped,
                                             bool* valid);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_OVERLAPPED_STATUS_H_
