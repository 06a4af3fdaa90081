// The interface through which the crash exports use the process-wide
// handler, and the annotation writes it implements itself.
#ifndef KEST_CRASH_CRASH_HANDLER_H_
#define KEST_CRASH_CRASH_HANDLER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "crash/database_stats.h"
#include "platform/crashdump/file_path.h"
#include "platform/crashdump/simple_string_dictionary.h"

namespace crash_reporter {

class CrashHandler {
 public:
  virtual ~CrashHandler() = default;

  // Starts "crashpad_handler.exe" from the folder of this library; fails
  // when that folder cannot be found (never the current directory).
  virtual bool StartHandler() = 0;

  // Opens (creating) the database, switches uploads on and starts the
  // handler executable at `handler` for this process.
  virtual bool StartHandlerWithHandlerPath(const base::FilePath& handler) = 0;

  // Registers this process with the handler process already serving `pipe`;
  // opens no database and sends no start-up annotations or attachments.
  virtual bool AttachExistingHandler(std::u16string_view pipe) = 0;

  // "panic_message" goes to the process-wide 16384-byte annotation (with a
  // warning when cut); any other key to the simple dictionary (255 bytes,
  // with a warning above 256), which the information block is pointed at.
  virtual void UpdateAnnotation(std::string_view key, std::string_view value);

  // Stores `text` up to its first NUL and at most 16384 bytes in the
  // process-wide "exception_info" annotation, silently cut.
  virtual void UpdateStackTraces(std::string_view text);

  // The pipe name of the handler in use; empty when there is none.
  virtual std::u16string GetIpcPipeName() = 0;

  // Registers a DLL with Windows Error Reporting through the handler.
  virtual bool RegisterWerModule(std::u16string dll_path) = 0;

  // The report database's client id in text form (all zeros on failure).
  virtual std::string GetClientId() = 0;

  virtual bool AddMemoryRange(const char* base, size_t size) = 0;
  virtual bool RemoveMemoryRange(const char* base, size_t size) = 0;

  // The start-up annotations overlaid with the simple dictionary.
  virtual absl::flat_hash_map<std::string, std::string> GetAnnotations() = 0;

  // Logs every completed and pending report and returns the counts.
  virtual absl::StatusOr<DatabaseStats> DumpStatus() = 0;

  virtual crashpad::SimpleStringDictionary* GetSimpleAnnotations() = 0;
};

}  // namespace crash_reporter

#endif  // KEST_CRASH_CRASH_HANDLER_H_
