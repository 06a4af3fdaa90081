// The service steps of the host stand-in.
#include "tools/host/service_steps.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "tools/host/host_output.h"

namespace kest::host {
namespace {

using Dword = uint32_t;
using Bool = int32_t;
using ScHandle = void*;

// These are values of the Windows service API, written out because no Windows header is included.
// Equal numbers here don't mean the same thing: kErrorNormal, kControlStop and kStopped are all 1
// but go to different parameters.
constexpr Dword kManagerAllAccess = 0x000F003F;
constexpr Dword kServiceAllAccess = 0x000F01FF;
constexpr Dword kOwnProcess = 0x10;
constexpr Dword kDemandStart = 3;
constexpr Dword kErrorNormal = 1;
constexpr Dword kControlStop = 1;
constexpr Dword kStatusProcessInfo = 0;
constexpr Dword kStopped = 1;
constexpr Dword kRunning = 4;

// The platform's SERVICE_STATUS and SERVICE_STATUS_PROCESS.
struct ServiceStatus {
  // Seven 32-bit fields, 28 bytes without padding. The library writes into this struct, so the
  // order and widths are fixed.
  Dword type, state, controls_accepted, win32_exit_code, specific_exit_code,
      check_point, wait_hint;
};
// Adds two fields to the plain status for 36 bytes in all, the size Query passes for its buffer.
struct ServiceStatusProcess {
  ServiceStatus status;
  Dword process_id, flags;
};

const char* StateName(Dword state) {
  switch (state) {
    case 1: return "stopped";
    case 2: return "start pending";
    case 3: return "stop pending";
    case 4: return "running";
    case 5: return "continue pending";
    case 6: return "pause pending";
    case 7: return "paused";
    default: return "unknown";
  }
}

// The shared wording for a status, used by Query, Control, Stop and PrintHistory. The state's
// number is printed beside its name, so a value StateName calls "unknown" can still be read.
std::string StatusText(const ServiceStatus& s) {
  return absl::StrFormat(
      "%s (%u), check point %u, wait hint %u ms, exit code %u, controls "
      "accepted 0x%x",
      StateName(s.state), s.state, s.check_point, s.wait_hint,
      s.win32_exit_code, s.controls_accepted);
}

struct SessionEvent {
  const char* name;
  Dword type;  // WTS_SESSION_*
};
// The words session-change accepts, each with the Windows session-change code that goes to the
// library.
constexpr SessionEvent kSessionEvents[] = {
    {"logon", 5}, {"logoff", 6}, {"lock", 7}, {"unlock", 8}};

// Makes one UTF-16 unit from each byte, which is right for ASCII text; UTF-8 sequences are not
// decoded.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

absl::StatusOr<void*> OpenLibrary(const std::string& path) {
  // RTLD_NODELETE keeps the library mapped for the life of the process, so the bound pointers stay
  // valid though no handle is stored. RTLD_LOCAL keeps its symbols from resolving those of
  // libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    return absl::NotFoundError(
        absl::StrCat("cannot load ", path, ": ", dlerror()));
  }
  return library;
}

// Takes the function type from the table's field, so the field's declaration has to match the
// export's real signature.
template <typename F>
absl::Status BindOne(void* library, const char* name, F*& function) {
  function = reinterpret_cast<F*>(dlsym(library, name));
  if (function == nullptr) {
    return absl::NotFoundError(absl::StrCat("no export ", name));
  }
  return absl::OkStatus();
}

}  // namespace

// Functions from two libraries, each with its own last-error getter. After a failed ffi_ call the
// error comes from ff_GetLastError, and after a direct call into libkest_win32.so from
// GetLastError. The field names double as export names in Bind, so renaming a field changes the
// symbol that is looked up.
struct ServiceSteps::Exports {
  // libkest_native.so
  Dword (*ff_GetLastError)() = nullptr;
  ScHandle (*ffi_CreateServiceW)(ScHandle, const char16_t*, const char16_t*,
                                 Dword, Dword, Dword, Dword, const char16_t*,
                                 const char16_t*, Dword*, const char16_t*,
                                 const char16_t*, const char16_t*) = nullptr;
  Bool (*ffi_StartServiceW)(ScHandle, Dword, const char16_t**) = nullptr;
  Bool (*ffi_DeleteService)(ScHandle) = nullptr;
  Bool (*ffi_ControlService)(ScHandle, Dword, ServiceStatus*) = nullptr;
  Bool (*ffi_QueryServiceStatusEx)(ScHandle, Dword, uint8_t*, Dword,
                                   Dword*) = nullptr;
  bool (*ffi_RunAsService)() = nullptr;
  // libkest_win32.so, called directly as the system's functions
  ScHandle (*OpenSCManagerW)(const char16_t*, const char16_t*, Dword) = nullptr;
  ScHandle (*OpenServiceW)(ScHandle, const char16_t*, Dword) = nullptr;
  Bool (*CloseServiceHandle)(ScHandle) = nullptr;
  Bool (*kest_DeliverSessionChange)(ScHandle, Dword, Dword) = nullptr;
  Bool (*kest_WaitForServiceState)(ScHandle, Dword, Dword) = nullptr;
  Bool (*kest_GetServiceStatusHistory)(ScHandle, ServiceStatus*, Dword,
                                       Dword*) = nullptr;
  Dword (*GetLastError)() = nullptr;
};

ServiceSteps::ServiceSteps(const ServiceOptions& options) : options_(options) {}

// Closes the service before the manager it came from. exports_ is null if Bind never finished, and
// then there is no function to close with and no handle to close.
ServiceSteps::~ServiceSteps() {
  if (exports_ == nullptr) return;
  if (service_ != nullptr) exports_->CloseServiceHandle(service_);
  if (manager_ != nullptr) exports_->CloseServiceHandle(manager_);
}

// Loads both libraries and fills the table before it creates the object, so a ServiceSteps handed
// to a caller has every function bound.
absl::StatusOr<std::unique_ptr<ServiceSteps>> ServiceSteps::Bind(
    const std::string& library_path, const ServiceOptions& options) {
  absl::StatusOr<void*> native = OpenLibrary(library_path);
  if (!native.ok()) return native.status();
  // The second library is looked for beside the first: "/opt/kest/libkest_native.so" gives the
  // folder "/opt/kest". A bare file name gives ".", and the slash then makes dlopen take a path in
  // the current directory instead of searching the library paths.
  const size_t slash = library_path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : library_path.substr(0, slash);
  absl::StatusOr<void*> win32 = OpenLibrary(folder + "/libkest_win32.so");
  if (!win32.ok()) return win32.status();
  auto e = std::make_unique<Exports>();
  absl::Status status;
// Turns the field's name into the export's name with #name. After the first failure the remaining
// lookups are skipped, so status names the first missing export.
#define KEST_BIND(library, name) \
  if (status.ok()) status = BindOne(*library, #name, e->name)
  KEST_BIND(native, ff_GetLastError);
  KEST_BIND(native, ffi_CreateServiceW);
  KEST_BIND(native, ffi_StartServiceW);
  KEST_BIND(native, ffi_DeleteService);
  KEST_BIND(native, ffi_ControlService);
  KEST_BIND(native, ffi_QueryServiceStatusEx);
  KEST_BIND(native, ffi_RunAsService);
  KEST_BIND(win32, OpenSCManagerW);
  KEST_BIND(win32, OpenServiceW);
  KEST_BIND(win32, CloseServiceHandle);
  KEST_BIND(win32, kest_DeliverSessionChange);
  KEST_BIND(win32, kest_WaitForServiceState);
  KEST_BIND(win32, kest_GetServiceStatusHistory);
  KEST_BIND(win32, GetLastError);
#undef KEST_BIND
  if (!status.ok()) return status;
  std::unique_ptr<ServiceSteps> steps(new ServiceSteps(options));
  // Kept for DefaultBinary, which puts the path on the service's command line.
  steps->library_ = library_path;
  steps->exports_ = std::move(e);
  return steps;
}

// Accepts any name that starts with "service-", even one Run doesn't know; Run then answers with
// an invalid-argument error.
bool ServiceSteps::Handles(absl::string_view step) {
  const absl::string_view name = step.substr(0, step.find('='));
  return absl::StartsWith(name, "service-") || name == "session-change" ||
         name == "run-as-service";
}

absl::Status ServiceSteps::Run(absl::string_view step) {
  const size_t equals = step.find('=');
  const absl::string_view name = step.substr(0, equals);
  // The npos test matters: npos + 1 wraps to 0, so a step without '=' would otherwise get its
  // whole text as the value.
  const absl::string_view value =
      equals == absl::string_view::npos ? "" : step.substr(equals + 1);
  if (name == "run-as-service") return RunAsService();
  if (name == "service-create") return Create();
  if (name == "service-open") return Open();
  if (name == "service-start") return Start();
  if (name == "service-query") return Query();
  if (name == "service-control") return Control(value);
  if (name == "service-stop") return Stop();
  if (name == "service-delete") return Delete();
  if (name == "session-change") return DeliverSessionChange(value);
  return absl::InvalidArgumentError("unknown service step");
}


// Opens the manager on first use and keeps it for later steps. Create and Open call it; the other
// steps work on service_ alone.
absl::Status ServiceSteps::OpenManager() {
  if (manager_ != nullptr) return absl::OkStatus();
  manager_ = exports_->OpenSCManagerW(nullptr, nullptr, kManagerAllAccess);
  if (manager_ == nullptr) {
    return absl::InternalError(absl::StrCat("OpenSCManagerW failed: error ",
                                            exports_->GetLastError()));
  }
  return absl::OkStatus();
}

// The guard for steps that use service_. It is null until Create or Open succeeds, and again after
// Delete.
absl::Status ServiceSteps::NeedService() const {
  if (service_ != nullptr) return absl::OkStatus();
  return absl::FailedPreconditionError(
      "no service: run service-create or service-open first");
}

// Builds the command line that makes this same program the service: once started, it loads the
// same library and runs the run-as-service step, which leads to RunAsService.
std::string ServiceSteps::DefaultBinary() const {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length. If the
  // link can't be read, the plain name "kest_host" is used.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string program =
      length > 0 ? std::string(self, static_cast<size_t>(length)) : "kest_host";
  // The quotes go around each whole argument, so a path with spaces stays in one piece, as in
  // "/opt/my kest/host" "--library=/opt/my kest/lib.so" --steps=run-as-service.
  std::string line = absl::StrCat("\"", program, "\" \"--library=", library_,
                                  "\" --steps=run-as-service");
  if (!options_.output.empty()) {
    absl::StrAppend(&line, " \"--output=", options_.output, "\"");
  }
  return line;
}

// Registers the service without starting it: with demand start it waits for service-start. The
// handle is kept in service_ with full access, so the start, control and delete steps can all use
// it.
absl::Status ServiceSteps::Create() {
  if (absl::Status status = OpenManager(); !status.ok()) return status;
  const std::u16string name = Wide(options_.name);
  const std::string binary =
      options_.binary.empty() ? DefaultBinary() : options_.binary;
  const std::u16string binary_wide = Wide(binary);
  // The name is passed twice, as the service's name and as its display name. The null arguments
  // leave out the load group, tag, dependencies, account and password.
  ScHandle service = exports_->ffi_CreateServiceW(
      manager_, name.c_str(), name.c_str(), kServiceAllAccess, kOwnProcess,
      kDemandStart, kErrorNormal, binary_wide.c_str(), nullptr, nullptr,
      nullptr, nullptr, nullptr);
  // Read straight after the call, before other work could change the last error, and used only if
  // the handle is null.
  const Dword error = exports_->ff_GetLastError();
  if (service == nullptr) {
    return absl::InternalError(
        absl::StrCat("ffi_CreateServiceW failed: error ", error));
  }
  service_ = service;
  PrintLine(absl::StrCat("service \"", options_.name, "\" created: ", binary));
  return absl::OkStatus();
}

// The counterpart of Create for a service that is already registered. A failed open leaves
// service_ null, so later steps stop in NeedService.
absl::Status ServiceSteps::Open() {
  if (absl::Status status = OpenManager(); !status.ok()) return status;
  const std::u16string name = Wide(options_.name);
  service_ = exports_->OpenServiceW(manager_, name.c_str(), kServiceAllAccess);
  if (service_ == nullptr) {
    return absl::InternalError(absl::StrCat("OpenServiceW failed: error ",
                                            exports_->GetLastError()));
  }
  PrintLine(absl::StrCat("service \"", options_.name, "\" opened"));
  return absl::OkStatus();
}

absl::Status ServiceSteps::Start() {
  if (absl::Status status = NeedService(); !status.ok()) return status;
  if (!exports_->ffi_StartServiceW(service_, 0, nullptr)) {
    return absl::InternalError(absl::StrCat("ffi_StartServiceW failed: error ",
                                            exports_->ff_GetLastError()));
  }
  PrintLine("service started");
  // A successful start call means only that the start was accepted, so the step goes on to wait
  // until the service reports running.
  return WaitFor(kRunning);
}

// Goes through the two-call pattern of the Windows API: ask for the size with no buffer, then
// fetch the data.
absl::Status ServiceSteps::Query() {
  if (absl::Status status = NeedService(); !status.ok()) return status;
  Dword needed = 0;
  // This call is meant to fail and to fill in needed; success with a zero-length buffer is treated
  // as the error.
  if (exports_->ffi_QueryServiceStatusEx(service_, kStatusProcessInfo, nullptr,
                                         0, &needed)) {
    return absl::InternalError("an empty buffer was accepted");
  }
  PrintLine(absl::StrCat("query with no buffer: error ",
                         exports_->ff_GetLastError(), ", ", needed,
                         " bytes needed"));
  // Zeroed first, so no indeterminate values are left in fields the call doesn't write.
  ServiceStatusProcess status{};
  if (!exports_->ffi_QueryServiceStatusEx(
          service_, kStatusProcessInfo, reinterpret_cast<uint8_t*>(&status),
          sizeof(status), &needed)) {
    return absl::InternalError(absl::StrCat(
        "ffi_QueryServiceStatusEx failed: error ", exports_->ff_GetLastError()));
  }
  PrintLine(absl::StrCat("service status: ", StatusText(status.status),
                         ", process ", status.process_id));
  return absl::OkStatus();
}

// Sends any control number and prints the answer. A refusal is a result to show, so the step still
// succeeds; only a missing service or a bad number makes it fail.
absl::Status ServiceSteps::Control(absl::string_view value) {
  if (absl::Status status = NeedService(); !status.ok()) return status;
  Dword control = 0;
  // Takes decimal digits that fit in 32 bits: "128" passes, while "", "-1" and "0x80" are
  // rejected.
  if (!absl::SimpleAtoi(value, &control)) {
    return absl::InvalidArgumentError("service-control=N needs a number");
  }
  ServiceStatus status{};
  const Bool ok = exports_->ffi_ControlService(service_, control, &status);
  // Only the chosen branch is evaluated, so the last error is read just for a refusal.
  PrintLine(ok ? absl::StrCat("control ", control, ": accepted; status ",
                              StatusText(status))
               : absl::StrCat("control ", control, ": refused with error ",
                              exports_->ff_GetLastError()));
  return absl::OkStatus();
}

// Unlike Control, a refusal fails this step. The status returned with the control may still be
// "stop pending", so the method waits for stopped before it prints the history, which then
// includes the final state.
absl::Status ServiceSteps::Stop() {
  if (absl::Status status = NeedService(); !status.ok()) return status;
  ServiceStatus status{};
  if (!exports_->ffi_ControlService(service_, kControlStop, &status)) {
    return absl::InternalError(absl::StrCat("stop refused: error ",
                                            exports_->ff_GetLastError()));
  }
  PrintLine(absl::StrCat("stop sent; status ", StatusText(status)));
  if (absl::Status waited = WaitFor(kStopped); !waited.ok()) return waited;
  return PrintHistory();
}

absl::Status ServiceSteps::Delete() {
  if (absl::Status status = NeedService(); !status.ok()) return status;
  const Bool ok = exports_->ffi_DeleteService(service_);
  // Saved before the handle is closed, because CloseServiceHandle may set a last error of its own.
  const Dword error = exports_->ff_GetLastError();
  exports_->CloseServiceHandle(service_);
  // The handle is gone whether or not the deletion worked. Null keeps the destructor from closing
  // it twice and makes later steps ask for service-create or service-open.
  service_ = nullptr;
  if (!ok) {
    return absl::InternalError(
        absl::StrCat("ffi_DeleteService failed: error ", error));
  }
  PrintLine(absl::StrCat("service \"", options_.name, "\" deleted"));
  return absl::OkStatus();
}

absl::Status ServiceSteps::DeliverSessionChange(absl::string_view value) {
  if (absl::Status status = NeedService(); !status.ok()) return status;
  const std::vector<absl::string_view> parts = absl::StrSplit(value, ':');
  const SessionEvent* event = nullptr;
  for (const SessionEvent& e : kSessionEvents) {
    // Compares the text, not the pointers, because parts[0] is a string_view. An empty value gives
    // one empty part, which matches no event.
    if (parts[0] == e.name) event = &e;
  }
  Dword session = 1;
  // Session 1 is the default: "lock" goes to session 1 and "lock:2" to session 2. "lock:" is
  // rejected because its empty second part is not a number.
  if (event == nullptr || parts.size() > 2 ||
      (parts.size() == 2 && !absl::SimpleAtoi(parts[1], &session))) {
    return absl::InvalidArgumentError(
        "session-change=EVENT[:SESSION]: logon, logoff, lock or unlock");
  }
  if (!exports_->kest_DeliverSessionChange(service_, event->type, session)) {
    return absl::InternalError(absl::StrCat("session change refused: error ",
                                            exports_->GetLastError()));
  }
  PrintLine(absl::StrCat("session change delivered: ", event->name,
                         " of session ", session));
  return absl::OkStatus();
}

// The service's side of the program, run in the process that DefaultBinary's command line starts.
// It needs neither the manager nor a service handle. A false result is printed but doesn't fail
// the step.
absl::Status ServiceSteps::RunAsService() {
  PrintLine(absl::StrCat("running as a service in process ", getpid()));
  const bool ran = exports_->ffi_RunAsService();
  PrintLine(absl::StrCat("ffi_RunAsService returned ", ran ? "true" : "false"));
  return absl::OkStatus();
}

// Used by Start and Stop after their request was accepted. Any failure of the wait is returned as
// a deadline error, with the library's error number in the message to tell a time-out from other
// causes.
absl::Status ServiceSteps::WaitFor(Dword state) {
  const Dword timeout = static_cast<Dword>(options_.timeout_ms);
  if (!exports_->kest_WaitForServiceState(service_, state, timeout)) {
    return absl::DeadlineExceededError(
        absl::StrCat("not ", StateName(state), " after ", options_.timeout_ms,
                     " ms: error ", exports_->GetLastError()));
  }
  PrintLine(absl::StrCat("service ", StateName(state)));
  return absl::OkStatus();
}

absl::Status ServiceSteps::PrintHistory() {
  ServiceStatus statuses[64];
  Dword count = 0;
  // The 64 is a capacity in entries, not bytes. The call puts the number of statuses in count,
  // which limits the loop below; with zero, only the heading is printed.
  if (!exports_->kest_GetServiceStatusHistory(service_, statuses, 64, &count)) {
    return absl::InternalError(absl::StrCat("no status history: error ",
                                            exports_->GetLastError()));
  }
  PrintLine("the statuses the service reported, in order:");
  for (Dword i = 0; i < count; ++i) {
    PrintLine(absl::StrCat("  ", StatusText(statuses[i])));
  }
  return absl::OkStatus();
}

}  // namespace kest::host
