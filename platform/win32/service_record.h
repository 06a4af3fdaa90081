// A service's record: its configuration and the status its dispatcher last
// published, and the text form it is kept in (one file per service).
#ifndef KEST_PLATFORM_WIN32_SERVICE_RECORD_H_
#define KEST_PLATFORM_WIN32_SERVICE_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace kest::win32 {

// Longest service or display name, in UTF-16 units.
inline constexpr size_t kMaxServiceNameLength = 256;
// Longest record file accepted (a binary path of 32,767 characters in UTF-8
// fits with room to spare).
inline constexpr size_t kMaxServiceRecordSize = 256 * 1024;
// Statuses kept of the latest run, the oldest dropped first.
inline constexpr size_t kMaxStatusHistory = 64;

// One status a service published (its type is the record's).
struct PublishedStatus {
  DWORD state = 0;
  DWORD controls_accepted = 0;
  DWORD exit_code = 0;
  DWORD specific_exit_code = 0;
  DWORD check_point = 0;
  DWORD wait_hint = 0;

  friend bool operator==(const PublishedStatus&,
                         const PublishedStatus&) = default;
};

struct ServiceRecord {
  uint64_t id = 0;  // random, so a handle never reaches a recreated service
  std::string name;          // UTF-8
  std::string display_name;  // UTF-8
  std::string binary_path;   // UTF-8 command line
  DWORD service_type = 0;
  DWORD start_type = 0;
  DWORD error_control = 0;
  // The published status.
  DWORD state = 0;
  DWORD controls_accepted = 0;
  DWORD exit_code = 0;
  DWORD specific_exit_code = 0;
  DWORD check_point = 0;
  DWORD wait_hint = 0;
  // The service's process while it is not stopped, with its start time so
  // that a recycled process id is not taken for it.
  DWORD process_id = 0;
  uint64_t process_start_time = 0;
  // Counts starts; a dispatcher publishes only into the run it belongs to.
  DWORD generation = 0;
  bool delete_pending = false;
  // Every status published since the latest start, oldest first.
  std::vector<PublishedStatus> history;

  friend bool operator==(const ServiceRecord&, const ServiceRecord&) = default;
};

// Whether `text` may be a name or path in a record: valid UTF-8 without
// control characters.
bool IsRecordText(std::string_view text);

// The record as text: a header line, one "key value" line per field in a
// fixed order and a closing "end" line, so a file cut short never parses.
std::string SerializeServiceRecord(const ServiceRecord& record);

// The record `text` holds, or nullopt when it is damaged or incomplete
// (strict: the exact keys in order, decimal numbers without sign or leading
// zeros and in range, record text, a state of 1-7, the trailing "end").
std::optional<ServiceRecord> ParseServiceRecord(std::string_view text);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SERVICE_RECORD_H_
