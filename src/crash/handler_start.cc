// Starting the handler process from the handler object.
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "crash/crash_handler_impl.h"
#include "crash/crash_report_flags.h"
#include "crash/text_conversion.h"
#include "platform/crashdump/logging.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/path_mapping.h"

namespace crash_reporter {
namespace {

// Launches the crash handler process for a CrashHandlerImpl, or connects the object to a handler
// that already runs. StartHandler looks for the executable in the folder of the module that
// contains this code, and StartHandlerWithHandlerPath then opens the database, enables uploads and
// passes the annotations, attachments and report address to the Crashpad client.
// AttachExistingHandler skips all of that and needs only a pipe name. Failures are logged and
// returned as false.
bool CanOpenForReading(const base::FilePath& file) {
  std::optional<std::string> posix = kest::win32::ToPosixPath(file.value().c_str());
  if (!posix) return false;
  int fd = open(posix->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

constexpr DWORD kModulePathSize = 261;

}  // namespace

std::optional<base::FilePath> GetDllPath() {
  HMODULE module = nullptr;
  // The flag makes the call read its name argument as an address, so GetDllPath's own address
  // finds the module this code was linked into. The reference count stays unchanged, so the handle
  // must not be freed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&GetDllPath), &module)) {
    CRASHDUMP_LOG(Error) << "Failed to get module handle for crash reporting DLL: "
                         << GetLastError();
    return std::nullopt;
  }
  WCHAR path[kModulePathSize];
  DWORD length = GetModuleFileNameW(module, path, kModulePathSize);
  if (length == 0) {
    CRASHDUMP_LOG(Error) << "Failed to get module file name for crash reporting DLL: "
                         << GetLastError();
    return std::nullopt;
  }
  std::u16string_view file(path, length);
  // Either kind of slash may end the folder part: "C:\App\crash.dll" gives "C:\App".
  size_t separator = file.find_last_of(u"/\\");
  if (separator == std::u16string_view::npos) {
    // A bare name would mean the current directory.
    CRASHDUMP_LOG(Error) << "Failed to get module file name for crash reporting DLL";
    return std::nullopt;
  }
  return base::FilePath(std::u16string(file.substr(0, separator)));
}

bool CrashHandlerImpl::StartHandler() {
  std::optional<base::FilePath> folder = GetDllPath();
  if (!folder) return false;
  return StartHandlerWithHandlerPath(folder->Append(u"crashpad_handler.exe"));
}

bool CrashHandlerImpl::StartHandlerWithHandlerPath(const base::FilePath& handler) {
  // A handler that cannot be opened is only logged here; the start is still attempted, and the
  // client's result decides the return value.
  if (!CanOpenForReading(handler)) {
    CRASHDUMP_LOG(Error) << "Can't find crash handler "
                         << WideToUtf8ForLog(handler.value());
  }
  // The order matters: database_ is dereferenced only after InitDatabase has succeeded.
  if (!InitDatabase(true) || database_->GetSettings() == nullptr) {
    CRASHDUMP_LOG(Error) << "Could not open crashpad settings";
    return false;
  }
  database_->GetSettings()->SetUploadsEnabled(true);
  // The client takes its annotations as a map, so they are copied into one and annotations_ stays
  // as it is.
  std::map<std::string, std::string> sorted(annotations_.begin(),
                                            annotations_.end());
  std::vector<base::FilePath> attachments;
  for (const std::u16string& attachment : attachments_) {
    attachments.emplace_back(attachment);
  }
  std::string url =
      "https://" + absl::GetFlag(FLAGS_crash_report_service_host) + "/cr/report";
  // The empty path is the metrics directory. With asynchronous_start false the launch is done
  // within this call, so `started` tells whether it worked.
  bool started = client_.StartHandler(handler, database_path_, base::FilePath(),
                                      url, sorted, {"--no-rate-limit"},
                                      /*restartable=*/true,
                                      /*asynchronous_start=*/false, attachments);
  if (!started) CRASHDUMP_LOG(Error) << "Failed to start crash handler process.";
  return started;
}

// Opens no database and sends no annotations or attachments, since the process behind the pipe was
// started with its own.
bool CrashHandlerImpl::AttachExistingHandler(std::u16string_view pipe) {
  CRASHDUMP_LOG(Info) << "AttachExistingHandler is called. Pipe name: "
                      << WideToUtf8ForLog(pipe);
  const bool attached = client_.SetHandlerIPCPipe(std::u16string(pipe));
  if (!attached) CRASHDUMP_LOG(Error) << "Failed attaching to existing crash handler.";
  return attached;
}

// Captures the registers at this point and asks the handler for a dump of them; the process then
// keeps running. A handler has to be started or attached beforehand.
void SendSimulatedCrash() {
  ucontext_t context;
  getcontext(&context);
  crashpad::CrashpadClient::DumpWithoutCrash(context);
}

std::u16string CrashHandlerImpl::GetIpcPipeName() {
  return client_.GetHandlerIPCPipe();
}

}  // namespace crash_reporter
