// The host's metrics recorder steps: initialise a recorder, set what travels
// with its exports, merge invariants, add instant events and shut it down.
#ifndef KEST_TOOLS_HOST_RECORDER_STEPS_H_
#define KEST_TOOLS_HOST_RECORDER_STEPS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace kest::host {

// Steps, named in --steps like the others:
//   recorder_init                 ffi_InitializeRecorder (log source 2386)
//   recorder_token=TEXT           ffi_SetAccessToken
//   recorder_cookie=TEXT          ffi_SetMirrowaxCookie
//   recorder_experiment=TEXT      ffi_SetExperimentToken (exports at once
//                                 when the token changes)
//   recorder_ids=N:N:...          ffi_SetExtraExperimentIds (empty clears)
//   recorder_invariants=VERSION   ffi_MergeSessionInvariants with the release
//                                 version
//   recorder_event=CODE[:VALUE]   ffi_AddInstantEvent, with details holding
//                                 the metric value when given
//   recorder_shutdown             ffi_ShutdownRecorder, then waits for the
//                                 completion on the recorder's thread
bool IsRecorderStep(absl::string_view step);

class RecorderSteps {
 public:
  // `library`: the path of the library, loaded already.
  explicit RecorderSteps(std::string library);
  ~RecorderSteps();

  absl::Status Run(absl::string_view step);

 private:
  struct Exports;
  absl::Status Bind();
  absl::Status Initialize();
  absl::Status AddEvent(absl::string_view value);
  absl::Status SetIds(absl::string_view value);
  absl::Status Shutdown();

  const std::string library_;
  std::unique_ptr<const Exports> exports_;
  void* recorder_ = nullptr;
};

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_RECORDER_STEPS_H_
