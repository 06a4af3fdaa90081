// What the manager offers beyond the Win32 calls for watching a service: the
// statuses it published since its latest start, and a wait for a state
// driven by the state folder's changes.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "absl/time/clock.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/service_handles.h"
#include "platform/win32/service_socket.h"
#include "platform/win32/service_store.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/winsvc.h"

namespace kest::win32 {
namespace {

// How often a wait looks again without a change of the folder: a service
// whose process ended with no one to record it changes no file.
constexpr absl::Duration kRecheckInterval = absl::Milliseconds(100);

std::shared_ptr<const ServiceObject> QueryableService(SC_HANDLE handle) {
  std::shared_ptr<const ServiceObject> service = LookupService(handle);
  if (service != nullptr && (service->access & SERVICE_QUERY_STATUS) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return service;
}

// Watches the state folder for replaced and removed records.
class FolderChanges {
 public:
  explicit FolderChanges(const std::string& folder)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) {
      ::inotify_add_watch(fd_, folder.c_str(),
                          IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE);
    }
  }
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;
  ~FolderChanges() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Waits for a change, or until `until`, then drops what has queued.
  void Wait(absl::Time until) const {
    if (fd_ < 0 || !WaitReadable(fd_, until)) return;
    char events[4096];
    while (::read(fd_, events, sizeof(events)) > 0) {
    }
  }

 private:
  const int fd_;
};

}  // namespace
}  // namespace kest::win32

using namespace kest::win32;

BOOL kest_GetServiceStatusHistory(SC_HANDLE service, LPSERVICE_STATUS statuses,
                                  DWORD capacity, LPDWORD count) {
  const std::shared_ptr<const ServiceObject> object = QueryableService(service);
  if (object == nullptr) return FALSE;
  if (count == nullptr || (statuses == nullptr && capacity > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ServiceRecord record;
  const DWORD error =
      ReadServiceRecord(object->location, object->record_id, &record);
  if (error != NO_ERROR) {
    SetLastError(error);
    return FALSE;
  }
  *count = static_cast<DWORD>(record.history.size());
  if (capacity < record.history.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  for (size_t i = 0; i < record.history.size(); ++i) {
    const PublishedStatus& s = record.history[i];
    statuses[i] = SERVICE_STATUS{record.service_type, s.state,
                                 s.controls_accepted, s.exit_code,
                                 s.specific_exit_code, s.check_point,
                                 s.wait_hint};
  }
  return TRUE;
}

BOOL kest_WaitForServiceState(SC_HANDLE service, DWORD state,
                              DWORD milliseconds) {
  const std::shared_ptr<const ServiceObject> object = QueryableService(service);
  if (object == nullptr) return FALSE;
  const absl::Time deadline = milliseconds == INFINITE
                                  ? absl::InfiniteFuture()
                                  : absl::Now() + absl::Milliseconds(milliseconds);
  const FolderChanges changes(object->location.folder);
  for (;;) {
    ServiceRecord record;
    const DWORD error =
        ReadServiceRecord(object->location, object->record_id, &record);
    if (error != NO_ERROR) {
      SetLastError(error);
      return FALSE;
    }
    if (record.state == state) return TRUE;
    const absl::Time now = absl::Now();
    if (now >= deadline) {
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    changes.Wait(std::min(deadline, now + kRecheckInterval));
  }
}
