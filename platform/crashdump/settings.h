// The report database's settings: the client id and the uploads flag.
#ifndef KEST_PLATFORM_CRASHDUMP_SETTINGS_H_
#define KEST_PLATFORM_CRASHDUMP_SETTINGS_H_

#include <optional>
#include <string>

#include "absl/synchronization/mutex.h"
#include "platform/crashdump/record_file.h"
#include "platform/crashdump/uuid.h"

namespace crashpad {

// Reads and writes "settings.dat"; every change is an atomic rewrite.
class Settings {
 public:
  explicit Settings(std::string file) : file_(std::move(file)) {}
  Settings(Settings&& other) : file_(std::move(other.file_)) {}

  // Reads the file, or writes a fresh one (new client id, uploads off) when
  // it is missing or damaged and `create` is true.
  bool Initialize(bool create);

  bool GetClientID(UUID* client_id);
  bool GetUploadsEnabled(bool* enabled);
  bool SetUploadsEnabled(bool enabled);

 private:
  std::optional<SettingsRecord> Read() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  std::string file_;
  absl::Mutex mutex_;
};

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_SETTINGS_H_
