// The text records of the report database: the settings file and one
// metadata file per report. Both are read back as outside bytes (another
// program may have damaged them), so parsing is strict and bounded.
//
// A record is a header line, then "key=value" lines, each ending in "\n";
// every key of the record occurs exactly once, in any order; nothing else is
// allowed. Numbers are unsigned decimal without sign or leading zeros.
#ifndef KEST_PLATFORM_CRASHDUMP_RECORD_FILE_H_
#define KEST_PLATFORM_CRASHDUMP_RECORD_FILE_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crashdump/uuid.h"

namespace crashpad {

// Records larger than this are damaged.
inline constexpr size_t kMaxRecordSize = 8192;

struct SettingsRecord {
  UUID client_id;
  bool uploads_enabled = false;
};

enum class ReportState { kPending, kCompleted };

struct ReportRecord {
  ReportState state = ReportState::kPending;
  std::string id;  // the crash server's id; printable ASCII, at most 1024
  time_t creation_time = 0;
  bool uploaded = false;
  time_t last_upload_attempt_time = 0;
  int32_t upload_attempts = 0;
};

std::string SerializeSettings(const SettingsRecord& record);
std::optional<SettingsRecord> ParseSettings(std::string_view text);

std::string SerializeReport(const ReportRecord& record);
std::optional<ReportRecord> ParseReport(std::string_view text);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_RECORD_FILE_H_
