// The crash-reporting steps of the host stand-in.
#include "tools/host/crash_steps.h"

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "tools/host/host_output.h"

namespace kest::host {
namespace {

// The extra memory the simulated report captures: a recognisable pattern.
char g_captured_memory[4096];

// F is deduced from the slot, so the cast always fits the member's declared type. Nothing compares
// that type with the real export: a signature changed on one side must be changed on the other. A
// missing symbol leaves null in the slot.
template <typename F>
bool BindOne(void* library, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(dlsym(library, name));
  return *slot != nullptr;
}

}  // namespace

// Looks up the exports once, so that the steps can call through the members without null checks.
// An object is handed out only when all of them were found; otherwise it is destroyed on return
// and the caller gets a status.
absl::StatusOr<std::unique_ptr<CrashSteps>> CrashSteps::Bind(
    const std::string& library_path, const CrashOptions& options) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the steps act on
  // the instance in use and never load one themselves.
  void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return absl::FailedPreconditionError("library not loaded");
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<CrashSteps> steps(new CrashSteps(options));
  CrashSteps& s = *steps;
  // The && chain stops at the first missing name and leaves the later slots null.
  const bool bound =
      BindOne(library, "register_crash_handler_with_version", &s.register_with_version_) &&
      BindOne(library, "update_annotation", &s.update_annotation_) &&
      BindOne(library, "set_gpu_description", &s.set_gpu_description_) &&
      BindOne(library, "get_annotations", &s.get_annotations_) &&
      BindOne(library, "add_memory_range", &s.add_memory_range_) &&
      BindOne(library, "send_simulated_crash_report", &s.send_simulated_crash_report_) &&
      BindOne(library, "dump_status", &s.dump_status_) &&
      BindOne(library, "get_ipc_pipe_name", &s.get_ipc_pipe_name_) &&
      BindOne(library, "get_client_id", &s.get_client_id_);
  // Gives back only the reference taken by the dlopen above. The bound pointers stay valid as long
  // as the earlier load of the library lasts.
  dlclose(library);
  // Task memory is freed in the Win32 stand-in, which the library loaded.
  void* win32 = dlopen("libkest_win32.so", RTLD_NOW | RTLD_NOLOAD);
  const bool freeing = win32 != nullptr && BindOne(win32, "CoTaskMemFree", &s.co_task_mem_free_);
  if (win32 != nullptr) dlclose(win32);
  if (!bound || !freeing) return absl::NotFoundError("the library lacks the crash exports");
  return steps;
}

bool CrashSteps::Handles(const std::string& step) {
  return step == "crash_register" || step == "crash_annotate" || step == "crash_range" ||
         step == "crash_simulate" || step == "crash_wait" || step == "crash_status";
}

// Any name not listed falls through to PrintStatus, so callers should ask Handles first.
absl::Status CrashSteps::Run(const std::string& step) {
  if (step == "crash_register") return Register();
  if (step == "crash_annotate") return Annotate();
  if (step == "crash_range") return AddRange();
  if (step == "crash_simulate") return Simulate();
  if (step == "crash_wait") return WaitForReport();
  return PrintStatus();
}

// A handler that cannot start stays registered: the other steps still work
// on it, and crash_wait has nothing to wait for.
absl::Status CrashSteps::Register() {
  // WaitForReport and Simulate read this flag later, so crash_register has to come before them for
  // their output to reflect a running handler.
  handler_started_ =
      register_with_version_(options_.product.c_str(), options_.version.c_str());
  if (handler_started_) {
    // Zero-filled, so the text is an empty string if the call writes nothing.
    char pipe[261] = {};
    get_ipc_pipe_name_(pipe, sizeof pipe);
    PrintLine(absl::StrCat("crash handler started for ", options_.product, " ",
                           options_.version, ", pipe ", pipe));
  } else {
    PrintLine(absl::StrCat("crash handler registered for ", options_.product, " ",
                           options_.version,
                           ", but its process did not start (reports stay off)"));
  }
  char client_id[64] = {};
  get_client_id_(client_id, sizeof client_id);
  PrintLine(absl::StrCat("crash report client id ", client_id));
  return absl::OkStatus();
}

absl::Status CrashSteps::Annotate() {
  update_annotation_("demo_step", "annotated by the host");
  update_annotation_("panic_message", "no panic: a simulated report");
  set_gpu_description_(options_.gpu_description.c_str());
  PrintAnnotations();
  return absl::OkStatus();
}

// The library allocates both arrays and every string in them, and this method must release them
// all with co_task_mem_free_.
void CrashSteps::PrintAnnotations() {
  char** keys = nullptr;
  char** values = nullptr;
  const uint32_t count = get_annotations_(&keys, &values);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (uint32_t i = 0; i < count; ++i) {
    // emplace_back copies both strings, so they can be freed right after. The arrays go last,
    // because the loop still reads its pointers from them.
    pairs.emplace_back(keys[i], values[i]);
    co_task_mem_free_(keys[i]);
    co_task_mem_free_(values[i]);
  }
  co_task_mem_free_(keys);
  co_task_mem_free_(values);
  // Sorting by key, then value, makes the output independent of the order the library returns.
  std::sort(pairs.begin(), pairs.end());
  PrintLine(absl::StrCat("crash annotations: ", count));
  for (const auto& [key, value] : pairs) {
    PrintLine(absl::StrCat("  ", key, " = \"", absl::CHexEscape(value), "\""));
  }
}

absl::Status CrashSteps::AddRange() {
  for (size_t i = 0; i < sizeof g_captured_memory; ++i) {
    // Repeats the alphabet: index 0 is 'A', 25 is 'Z', 26 is 'A' again and the last index, 4095,
    // is 'N' (4095 % 26 = 13). The buffer is static, so the registered address still holds this
    // pattern when a later step simulates a crash.
    g_captured_memory[i] = static_cast<char>('A' + i % 26);
  }
  const bool added = add_memory_range_(g_captured_memory, sizeof g_captured_memory);
  PrintLine(absl::StrCat("crash memory range of ", sizeof g_captured_memory,
                         " bytes added: ", added ? "true" : "false"));
  if (!added) return absl::InternalError("add_memory_range failed");
  return absl::OkStatus();
}

absl::Status CrashSteps::Simulate() {
  // Called whether or not the handler process started; only the printed line differs.
  send_simulated_crash_report_();
  PrintLine(handler_started_ ? "simulated crash report sent to the handler"
                             : "simulated crash report asked for, with no handler "
                               "process to write it");
  return absl::OkStatus();
}

// Polls the database until a report exists and none is pending: the handler
// uploads (or skips) on its own thread.
absl::Status CrashSteps::WaitForReport() {
  if (!handler_started_) {
    PrintLine("no crash handler process: no report to wait for");
    return absl::OkStatus();
  }
  const absl::Time deadline = absl::Now() + absl::Milliseconds(options_.wait_ms);
  int32_t pending = 0, uploaded = 0, skipped = 0;
  while (true) {
    // Zero pending alone is not enough, as it is also true before the report is written; at least
    // one uploaded or skipped report must be counted too. A failed read counts as not finished and
    // is tried again.
    if (dump_status_(&pending, &uploaded, &skipped) && pending == 0 &&
        uploaded + skipped > 0) {
      PrintLine("the crash report left the database");
      return absl::OkStatus();
    }
    // Tested after the poll, so even a wait_ms of 0 checks the database once. With the 100 ms
    // sleep, the step can end slightly after the deadline.
    if (absl::Now() >= deadline) break;
    absl::SleepFor(absl::Milliseconds(100));
  }
  return absl::DeadlineExceededError(absl::StrCat(
      "no crash report completed within ", options_.wait_ms, " ms (pending ",
      pending, ", uploaded ", uploaded, ", skipped ", skipped, ")"));
}

absl::Status CrashSteps::PrintStatus() {
  int32_t pending = -1, uploaded = -1, skipped = -1;
  // An unreadable database is printed as a finding and does not fail the step. The -1 start values
  // are never printed.
  if (!dump_status_(&pending, &uploaded, &skipped)) {
    PrintLine("crash reports: the report database cannot be read");
    return absl::OkStatus();
  }
  PrintLine(absl::StrCat("crash reports: pending ", pending, ", uploaded ", uploaded,
                         ", skipped ", skipped));
  return absl::OkStatus();
}

}  // namespace kest::host
