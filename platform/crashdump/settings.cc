// The settings file of the report database.
#include "platform/crashdump/settings.h"

#include "platform/crashdump/atomic_file.h"

namespace crashpad {

// Keeps no settings in memory: each public method takes the mutex and reads and parses the file
// again through Read. Read needs the mutex held and gives nullopt alike for a missing, unreadable,
// oversized or damaged file, which makes the getters and the setter return false.
std::optional<SettingsRecord> Settings::Read() {
  std::string text;
  if (internal::ReadSmallFile(file_, kMaxRecordSize, &text) !=
      internal::ReadResult::kOk) {
    return std::nullopt;
  }
  return ParseSettings(text);
}

bool Settings::Initialize(bool create) {
  absl::MutexLock lock(&mutex_);
  if (Read()) return true;
  if (!create) return false;
  SettingsRecord fresh;
  return fresh.client_id.InitializeWithNew() &&
         internal::WriteFileAtomically(file_, SerializeSettings(fresh));
}

bool Settings::GetClientID(UUID* client_id) {
  absl::MutexLock lock(&mutex_);
  std::optional<SettingsRecord> record = Read();
  if (!record) return false;
  *client_id = record->client_id;
  return true;
}

bool Settings::GetUploadsEnabled(bool* enabled) {
  absl::MutexLock lock(&mutex_);
  std::optional<SettingsRecord> record = Read();
  if (!record) return false;
  *enabled = record->uploads_enabled;
  return true;
}

bool Settings::SetUploadsEnabled(bool enabled) {
  absl::MutexLock lock(&mutex_);
  // Read and write happen under one lock, so threads sharing this object can't lose each other's
  // change, and the client id is written back as it was read.
  std::optional<SettingsRecord> record = Read();
  if (!record) return false;
  record->uploads_enabled = enabled;
  return internal::WriteFileAtomically(file_, SerializeSettings(*record));
}

}  // namespace crashpad
