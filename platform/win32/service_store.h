// The state folder of the service control manager: where a service's record
// and sockets are, the folder's lock, and changes of a record under it.
#ifndef KEST_PLATFORM_WIN32_SERVICE_STORE_H_
#define KEST_PLATFORM_WIN32_SERVICE_STORE_H_

#include <string>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "platform/win32/service_record.h"
#include "platform/win32/types.h"

namespace kest::win32 {

// The files of one service in a state folder, named by a digest of its name
// with ASCII letters folded to upper case (names are compared without case).
struct ServiceLocation {
  static ServiceLocation Of(std::string folder, std::string_view name);

  std::string RecordPath() const;
  std::string ControlSocketPath() const;  // the dispatcher listens here
  std::string StartSocketPath() const;    // StartServiceW listens here

  std::string folder;
  std::string key;
};

// Creates `folder` (and its parents) and its lock file when missing; a Win32
// error or NO_ERROR.
DWORD EnsureStateFolder(const std::string& folder);

// Holds the state folder's lock file (an exclusive flock) while alive.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  DWORD error() const { return error_; }  // NO_ERROR once held

 private:
  int fd_ = -1;
  DWORD error_;
};

// Reads the record at `where` as it stands: NO_ERROR,
// ERROR_SERVICE_DOES_NOT_EXIST, ERROR_FILE_CORRUPT or the error of the read.
DWORD LoadServiceRecord(const ServiceLocation& where, ServiceRecord* record);

// Writes a new record, taking the lock itself. A record there already is
// ERROR_SERVICE_EXISTS, or ERROR_SERVICE_MARKED_FOR_DELETE, or
// ERROR_FILE_CORRUPT when it does not parse (it is left as it is).
DWORD CreateServiceRecord(const ServiceLocation& where,
                          const ServiceRecord& record);

// What a change of a record asks for.
enum class RecordChange { kKeep, kSave };

// Under the lock: loads the record (`expected_id` 0 takes any, otherwise
// another id is ERROR_SERVICE_DOES_NOT_EXIST), records a service whose
// process has ended as stopped, and calls `change` with the record. `change`
// returns a Win32 error (NO_ERROR to go on) and says whether to save it. A
// record that is stopped and marked for deletion is removed instead of saved.
// The result is the first error, else NO_ERROR.
DWORD ChangeServiceRecord(
    const ServiceLocation& where, uint64_t expected_id,
    absl::FunctionRef<DWORD(ServiceRecord& record, RecordChange& outcome)>
        change);

// The record as it stands, read without the lock (records are replaced by
// rename, so a reader sees the old or the new one whole); a service whose
// process has ended is recorded stopped first, under the lock. Errors as
// ChangeServiceRecord's.
DWORD ReadServiceRecord(const ServiceLocation& where, uint64_t expected_id,
                        ServiceRecord* record);

// Marks `record` stopped with `exit_code`, its process gone.
void SetStopped(ServiceRecord& record, DWORD exit_code);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SERVICE_STORE_H_
