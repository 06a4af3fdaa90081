// Database, annotations and memory ranges of the handler object.
#include "crash/crash_handler_impl.h"

#include <utility>

#include "crash/text_conversion.h"
#include "platform/crashdump/crashpad_info.h"
#include "platform/crashdump/logging.h"
#include "platform/crashdump/uuid.h"

namespace crash_reporter {

// Builds the handler object and manages the state behind it: the report database, the start-up
// annotations, and the range bag and dictionary that the process's information block points at.
// MakeCrashHandlerImpl settles the database path and the fixed keys before construction. Later
// calls publish the object's own members in the block, and the destructor withdraws them.
// GetAnnotations merges start-up and dictionary values when asked, so neither store is changed by
// the other.
std::unique_ptr<CrashHandlerImpl> MakeCrashHandlerImpl(
    std::u16string_view database_folder, std::string_view version,
    std::string_view product_id, StartupAnnotations annotations,
    std::vector<std::u16string> attachments) {
  base::FilePath database_path;
  // An empty folder has to leave the path empty; appending to it could name a "Crashpad" folder
  // relative to the current directory.
  if (!database_folder.empty()) {
    database_path =
        base::FilePath(std::u16string(database_folder)).Append(u"Crashpad");
  }
  // Written after the host's map has come in, so these two keys replace the host's own: a host
  // "ver" of "host" with an empty version ends as "debug".
  annotations["ver"] = version.empty() ? "debug" : std::string(version);
  annotations["prod"] = std::string(product_id);
  return std::make_unique<CrashHandlerImpl>(
      std::move(database_path), std::move(annotations), std::move(attachments));
}

CrashHandlerImpl::CrashHandlerImpl(base::FilePath database_path,
                                   StartupAnnotations annotations,
                                   std::vector<std::u16string> attachments)
    : database_path_(std::move(database_path)),
      annotations_(std::move(annotations)),
      attachments_(std::move(attachments)) {}

CrashHandlerImpl::~CrashHandlerImpl() {
  crashpad::CrashpadInfo* info = crashpad::GetCrashpadInfo();
  // Another handler may have published its own bag since, so the pointer is cleared only while it
  // still refers to this object's member. The dictionary below follows the same rule.
  if (info->extra_memory_ranges() == &extra_memory_ranges_) {
    info->set_extra_memory_ranges(nullptr);
  }
  if (info->simple_annotations() == &simple_annotations_) {
    info->set_simple_annotations(nullptr);
  }
}

bool CrashHandlerImpl::InitDatabase(bool create) {
  // An open database is kept whatever `create` says. A failure leaves database_ null, so a miss
  // with create=false does not block a later call with create=true.
  if (database_ != nullptr) return true;
  CRASHDUMP_LOG(Info) << "Initializing crash reporting DB at \""
                      << WideToUtf8ForLog(database_path_.value()) << "\".";
  database_ = create
                  ? crashpad::CrashReportDatabase::Initialize(database_path_)
                  : crashpad::CrashReportDatabase::InitializeWithoutCreating(
                        database_path_);
  if (database_ == nullptr) {
    CRASHDUMP_LOG(Error) << "Could not initialize crash reporting DB, create="
                         << (create ? 1 : 0);
    return false;
  }
  return true;
}

std::string CrashHandlerImpl::GetClientId() {
  crashpad::UUID client_id;
  // Opens without creating, so asking for the id leaves no new folder behind. The order of the
  // tests matters: database_ may be used only once InitDatabase has returned true.
  if (InitDatabase(false) && database_->GetSettings() != nullptr &&
      database_->GetSettings()->GetClientID(&client_id)) {
    return client_id.ToString();
  }
  CRASHDUMP_LOG(Error) << "Can't get client ID";
  return crashpad::UUID().ToString();
}

bool CrashHandlerImpl::AddMemoryRange(const char* base, size_t size) {
  crashpad::CrashpadInfo* info = crashpad::GetCrashpadInfo();
  if (info == nullptr) {
    CRASHDUMP_LOG(Error) << "Failed to add memory region to crash reporter: "
                            "could not retrieve crashpad info.";
    return false;
  }
  // Repeated ranges are separate entries: one added twice needs two removals. When the bag is full
  // the block is left as it was.
  if (!extra_memory_ranges_.Insert(base, size)) {
    CRASHDUMP_LOG(Error) << "Failed to insert memory region, bag is likely full.";
    return false;
  }
  info->set_extra_memory_ranges(&extra_memory_ranges_);
  return true;
}

bool CrashHandlerImpl::RemoveMemoryRange(const char* base, size_t size) {
  crashpad::CrashpadInfo* info = crashpad::GetCrashpadInfo();
  if (info == nullptr) {
    CRASHDUMP_LOG(Error) << "Failed to remove memory region from crash "
                            "reporter: could not retrieve crashpad info.";
    return false;
  }
  // Both base and size must match a stored entry; (memory, 9) does not remove (memory, 8).
  if (!extra_memory_ranges_.Remove(base, size)) {
    CRASHDUMP_LOG(Error) << "Failed to remove memory region, range not found.";
    return false;
  }
  info->set_extra_memory_ranges(&extra_memory_ranges_);
  return true;
}

StartupAnnotations CrashHandlerImpl::GetAnnotations() {
  StartupAnnotations result = annotations_;
  for (size_t i = 0; i < crashpad::SimpleStringDictionary::kNumEntries; ++i) {
    const auto& entry = simple_annotations_.entry(i);
    // Free slots are skipped, and an active key replaces the start-up value in the copy only,
    // leaving annotations_ unchanged.
    if (entry.is_active()) result[entry.key] = entry.value;
  }
  return result;
}

crashpad::SimpleStringDictionary* CrashHandlerImpl::GetSimpleAnnotations() {
  // The pointer is valid only as long as this object, which is why the destructor takes it out of
  // the information block.
  return &simple_annotations_;
}

}  // namespace crash_reporter
