// The handler object: the report database, the start-up annotations and
// attachments, and the range bag and dictionary that the handler process
// reads out of this process.
#ifndef KEST_CRASH_CRASH_HANDLER_IMPL_H_
#define KEST_CRASH_CRASH_HANDLER_IMPL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash/crash_handler.h"
#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/crashpad_client.h"
#include "platform/crashdump/file_path.h"
#include "platform/crashdump/simple_address_range_bag.h"

namespace crash_reporter {

using StartupAnnotations = absl::flat_hash_map<std::string, std::string>;

class CrashHandlerImpl : public CrashHandler {
 public:
  CrashHandlerImpl(base::FilePath database_path,
                   StartupAnnotations annotations,
                   std::vector<std::u16string> attachments);
  // Points the information block away from this object's bag and
  // dictionary, so the handler process never reads freed memory.
  ~CrashHandlerImpl() override;

  bool StartHandler() override;
  bool StartHandlerWithHandlerPath(const base::FilePath& handler) override;
  bool AttachExistingHandler(std::u16string_view pipe) override;
  std::u16string GetIpcPipeName() override;
  bool RegisterWerModule(std::u16string dll_path) override {
    return client_.RegisterWerModule(dll_path);
  }
  std::string GetClientId() override;
  bool AddMemoryRange(const char* base, size_t size) override;
  bool RemoveMemoryRange(const char* base, size_t size) override;
  StartupAnnotations GetAnnotations() override;
  absl::StatusOr<DatabaseStats> DumpStatus() override;
  crashpad::SimpleStringDictionary* GetSimpleAnnotations() override;

  // Opens the report database (creating it when `create`); true when open.
  // A failure is tried again on the next call.
  bool InitDatabase(bool create);

  const base::FilePath& database_path() const { return database_path_; }
  const std::vector<std::u16string>& attachments() const {
    return attachments_;
  }

 private:
  base::FilePath database_path_;
  crashpad::CrashpadClient client_;
  std::unique_ptr<crashpad::CrashReportDatabase> database_;
  crashpad::SimpleAddressRangeBag extra_memory_ranges_;
  StartupAnnotations annotations_;
  std::vector<std::u16string> attachments_;
  crashpad::SimpleStringDictionary simple_annotations_;
};

// The handler for a database folder (empty: no database), with "ver" set to
// the version ("debug" when empty) and "prod" to the product id.
std::unique_ptr<CrashHandlerImpl> MakeCrashHandlerImpl(
    std::u16string_view database_folder, std::string_view version,
    std::string_view product_id, StartupAnnotations annotations,
    std::vector<std::u16string> attachments);

// The folder that holds this library's file; nullopt (after the error
// log) when it cannot be found.
std::optional<base::FilePath> GetDllPath();

// Captures the calling thread's context and has the handler write a report
// of this process without crashing it.
void SendSimulatedCrash();

// Logs the six lines of every report as one INFO message and counts them.
UploadCount DumpReports(
    const std::vector<crashpad::CrashReportDatabase::Report>& reports);

}  // namespace crash_reporter

#endif  // KEST_CRASH_CRASH_HANDLER_IMPL_H_
