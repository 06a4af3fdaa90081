// The host's service steps: create, start, query, control, stop and delete a
// service through the library's five service pass-throughs; deliver session
// changes through the service manager's own entry; and run this process as
// the service itself (ffi_RunAsService).
#ifndef KEST_TOOLS_HOST_SERVICE_STEPS_H_
#define KEST_TOOLS_HOST_SERVICE_STEPS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace kest::host {

struct ServiceOptions {
  std::string name = "Kest Arcade Services";
  // The service's command line; empty: this program with --steps=
  // run-as-service and the same --library (and --service_output as its
  // --output when given).
  std::string binary;
  // Where the service's host writes its lines (empty: standard output).
  std::string output;
  int64_t timeout_ms = 30000;  // bound of each wait for a state (the
                               // manager's own wait)
};

class ServiceSteps {
 public:
  // Binds the exports of the already loaded library at `library_path` and
  // the manager's calls in the libkest_win32.so beside it.
  static absl::StatusOr<std::unique_ptr<ServiceSteps>> Bind(
      const std::string& library_path, const ServiceOptions& options);
  ~ServiceSteps();

  // Steps:
  //   service-create        OpenSCManagerW, then ffi_CreateServiceW
  //   service-open          OpenServiceW of an existing service
  //   service-start         ffi_StartServiceW, then waits for running
  //   service-query         ffi_QueryServiceStatusEx (short buffer first)
  //   service-control=N     ffi_ControlService with control N
  //   service-stop          ffi_ControlService(stop), waits for stopped and
  //                         prints the statuses the service reported
  //   service-delete        ffi_DeleteService and CloseServiceHandle
  //   session-change=EVENT[:SESSION]  logon, logoff, lock or unlock
  //                         (session 1 by default) through the manager
  //   run-as-service        ffi_RunAsService on this thread
  static bool Handles(absl::string_view step);
  absl::Status Run(absl::string_view step);

 private:
  struct Exports;
  explicit ServiceSteps(const ServiceOptions& options);

  absl::Status Create();
  absl::Status Open();
  absl::Status Start();
  absl::Status Query();
  absl::Status Control(absl::string_view value);
  absl::Status Stop();
  absl::Status Delete();
  absl::Status DeliverSessionChange(absl::string_view value);
  absl::Status RunAsService();
  absl::Status OpenManager();
  absl::Status NeedService() const;
  absl::Status WaitFor(uint32_t state);
  absl::Status PrintHistory();
  std::string DefaultBinary() const;

  ServiceOptions options_;
  std::string library_;
  std::unique_ptr<const Exports> exports_;
  void* manager_ = nullptr;
  void* service_ = nullptr;
};

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_SERVICE_STEPS_H_
