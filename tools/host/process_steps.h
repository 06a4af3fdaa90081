// The host's process steps: launch helper programs with kill-with-parent,
// watch them end and print this process's statistics, user, session and
// integrity level.
#ifndef KEST_TOOLS_HOST_PROCESS_STEPS_H_
#define KEST_TOOLS_HOST_PROCESS_STEPS_H_

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace kest::host {

class ProcessSteps {
 public:
  // Binds the exports of the already loaded library at `library_path`.
  static absl::StatusOr<std::unique_ptr<ProcessSteps>> Bind(
      const std::string& library_path);

  // True for "launch" (a long-running helper tied to this process, watched
  // with a short time-out; it ends with the host), "watch" (a helper that
  // exits with 3, watched until it ends) and "stats" (this process's
  // statistics, then its user's SID, its session and its integrity level).
  static bool Handles(const std::string& step);
  absl::Status Run(const std::string& step);

 private:
  ProcessSteps() = default;

  absl::Status LaunchAndWatch(const char* command_line, uint32_t timeout_ms);
  absl::Status PrintStats();
  absl::Status PrintIdentity();

  uint32_t (*launch_)(const char16_t*, char16_t*, int32_t, uint32_t, bool,
                      bool) = nullptr;
  uint32_t (*watch_)(uint32_t, uint32_t, void (*)(bool, uint32_t)) = nullptr;
  const void* (*stats_)() = nullptr;
  char* (*sid_from_process_id_)(uint32_t) = nullptr;
  uint32_t (*current_session_id_)() = nullptr;
  uint32_t (*integrity_level_)(uint32_t) = nullptr;
  void (*free_handle_)(void*) = nullptr;
};

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_PROCESS_STEPS_H_
