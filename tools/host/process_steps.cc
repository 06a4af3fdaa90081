// The process steps of the host stand-in.
#include "tools/host/process_steps.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "tools/host/host_output.h"

namespace kest::host {
namespace {

// The record ffi_GetCurrentProcessStats returns.
struct HostProcessStats {
  // The fields must keep the library's order, types and widths, because PrintStats reads the
  // returned memory straight through this struct. On a 64-bit build four padding bytes follow
  // process_id, which puts the pointer at offset 8.
  uint32_t process_id;
  // UTF-16 text measured by name_length in char16_t units; the reader goes by that length and
  // doesn't look for a terminator.
  const char16_t* name;
  uint64_t name_length;
  double cpu_percent;
  double working_set;
  double working_set_private;
};

// The watcher's callback has no context: one watch at a time reports here.
absl::Mutex outcome_mutex;
// Points at the Notification on LaunchAndWatch's stack while a watch is being waited for. When it
// is null, a callback stores its outcome but wakes nobody.
absl::Notification* outcome_arrived ABSL_GUARDED_BY(outcome_mutex) = nullptr;
bool outcome_timed_out ABSL_GUARDED_BY(outcome_mutex) = false;
uint32_t outcome_exit_code ABSL_GUARDED_BY(outcome_mutex) = 0;

// Stores the outcome before Notify, so the woken waiter finds both values set. Notify runs with
// the mutex held, and LaunchAndWatch takes the same mutex after its wait, so its Notification
// can't go out of scope while this function is still using it.
void OnProcessExit(bool timed_out, uint32_t exit_code) {
  absl::MutexLock lock(&outcome_mutex);
  outcome_timed_out = timed_out;
  outcome_exit_code = exit_code;
  if (outcome_arrived != nullptr) outcome_arrived->Notify();
}

// The mandatory-label RIDs' names; a level between two is named by the
// lower one, as the system compares them.
const char* IntegrityLevelName(uint32_t level) {
  // Tested from the highest threshold down, so the first match is the nearest lower level: 0x2100
  // fails 0x3000, passes 0x2000 and gives "medium".
  if (level >= 0x4000) return "system";
  if (level >= 0x3000) return "high";
  if (level >= 0x2000) return "medium";
  if (level >= 0x1000) return "low";
  return "untrusted";
}

}  // namespace

// Either all seven exports are found or no object is returned, so the other methods call the
// pointers without null checks. dlsym can't check signatures; the member declarations have to
// match the library.
absl::StatusOr<std::unique_ptr<ProcessSteps>> ProcessSteps::Bind(
    const std::string& library_path) {
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so this never
  // loads a second copy or a library the host hasn't opened.
  void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return absl::FailedPreconditionError("library not loaded");
  // The constructor is private, so std::make_unique couldn't call it.
  std::unique_ptr<ProcessSteps> steps(new ProcessSteps());
  steps->launch_ = reinterpret_cast<decltype(steps->launch_)>(
      dlsym(library, "ffi_launchProcessInSession"));
  steps->watch_ = reinterpret_cast<decltype(steps->watch_)>(
      dlsym(library, "ffi_StartProcessWatcher"));
  steps->stats_ = reinterpret_cast<decltype(steps->stats_)>(
      dlsym(library, "ffi_GetCurrentProcessStats"));
  steps->sid_from_process_id_ = reinterpret_cast<decltype(steps->sid_from_process_id_)>(
      dlsym(library, "ffi_SidFromProcessId"));
  steps->current_session_id_ = reinterpret_cast<decltype(steps->current_session_id_)>(
      dlsym(library, "ffi_CurrentWindowsSessionId"));
  steps->integrity_level_ = reinterpret_cast<decltype(steps->integrity_level_)>(
      dlsym(library, "ffi_ProcessIntegrityLevel"));
  steps->free_handle_ = reinterpret_cast<decltype(steps->free_handle_)>(
      dlsym(library, "ffi_FreeHandle"));
  // Drops only the reference taken by the dlopen above. The bound pointers stay usable as long as
  // the host's own load of the library lasts.
  dlclose(library);
  if (steps->launch_ == nullptr || steps->watch_ == nullptr || steps->stats_ == nullptr ||
      steps->sid_from_process_id_ == nullptr || steps->current_session_id_ == nullptr ||
      steps->integrity_level_ == nullptr || steps->free_handle_ == nullptr) {
    return absl::NotFoundError("the library lacks the process exports");
  }
  return steps;
}

bool ProcessSteps::Handles(const std::string& step) {
  return step == "launch" || step == "watch" || step == "stats";
}

// Expects a step that Handles accepted, since any name other than "launch" and "watch" ends up in
// PrintStats.
absl::Status ProcessSteps::Run(const std::string& step) {
  // The helper sleeps 600 seconds against a 200 ms limit, so the expected report is "still running
  // after 200 ms".
  if (step == "launch") return LaunchAndWatch("sleep 600", 200);
  // The limit is the largest 32-bit value, about 49 days in milliseconds, so the helper's exit is
  // what should come first, with "ended, exit code 3".
  if (step == "watch") return LaunchAndWatch("sh -c \"exit 3\"", 0xFFFFFFFF);
  return PrintStats();
}

absl::Status ProcessSteps::LaunchAndWatch(const char* command_line, uint32_t timeout_ms) {
  std::string narrow = command_line;
  // Widened one char at a time, which is right for the ASCII command lines Run passes. It is a
  // non-const string because launch_ takes a writable buffer.
  std::u16string line(narrow.begin(), narrow.end());
  const uint32_t pid = launch_(nullptr, line.data(), -1,
                               static_cast<uint32_t>(::getpid()), true, true);
  if (pid == 0xFFFFFFFF) return absl::InternalError("launch failed");
  PrintLine(absl::StrCat("launched \"", narrow, "\" with kill-with-parent: pid ", pid));
  absl::Notification arrived;
  {
    // Registered before watch_ is called, because a quick helper may end and fire the callback
    // before watch_ returns. The scope then releases the mutex, which OnProcessExit needs in order
    // to report.
    absl::MutexLock lock(&outcome_mutex);
    outcome_arrived = &arrived;
  }
  const uint32_t error = watch_(pid, timeout_ms, &OnProcessExit);
  if (error != 0) return absl::InternalError(absl::StrCat("watch failed: ", error));
  // A separate limit on the callback itself: if nothing arrives in 30 seconds the step fails
  // instead of hanging.
  const bool notified = arrived.WaitForNotificationWithTimeout(absl::Seconds(30));
  // Guards the read of the outcome and the reset of the pointer. After the reset, a callback that
  // comes too late finds null and leaves this function's dead stack frame alone.
  absl::MutexLock lock(&outcome_mutex);
  outcome_arrived = nullptr;
  if (!notified) return absl::DeadlineExceededError("no watcher callback");
  PrintLine(absl::StrCat("watcher: pid ", pid, outcome_timed_out ? " still running after "
                                                                 : " ended, exit code ",
                         outcome_timed_out ? absl::StrCat(timeout_ms, " ms")
                                           : absl::StrCat(outcome_exit_code)));
  return absl::OkStatus();
}

absl::Status ProcessSteps::PrintStats() {
  const auto* stats = static_cast<const HostProcessStats*>(stats_());
  if (stats == nullptr) return absl::InternalError("no statistics");
  // Copies name_length units, one char for each, which keeps ASCII names as they are.
  std::string name(stats->name, stats->name + stats->name_length);
  PrintLine(absl::StrFormat(
      "statistics: pid %u name \"%s\" cpu %.1f%% working set %.0f bytes, private %.0f",
      stats->process_id, name, stats->cpu_percent, stats->working_set,
      stats->working_set_private));
  return PrintIdentity();
}

// Makes three separate lookups and prints one line only if all succeed. A null SID, or 0xFFFFFFFF
// for the session or the level, counts as failure.
absl::Status ProcessSteps::PrintIdentity() {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  char* sid = sid_from_process_id_(pid);
  if (sid == nullptr) return absl::InternalError("no SID for this process");
  // Copied first, because the next line gives the library's buffer back.
  const std::string sid_text = sid;
  free_handle_(sid);  // the library's string, from the C runtime heap
  const uint32_t session = current_session_id_();
  if (session == 0xFFFFFFFF) return absl::InternalError("no session for this process");
  const uint32_t level = integrity_level_(pid);
  if (level == 0xFFFFFFFF) return absl::InternalError("no integrity level for this process");
  PrintLine(absl::StrFormat("this process: user %s, session %u, integrity level 0x%04x (%s)",
                            sid_text, session, level, IntegrityLevelName(level)));
  return absl::OkStatus();
}

}  // namespace kest::host
