// The host's crash-reporting steps: register the crash handler, set
// annotations and the GPU description, add a memory range, send a simulated
// crash report, wait for the report to leave the database, and read the
// report database's status.
#ifndef KEST_TOOLS_HOST_CRASH_STEPS_H_
#define KEST_TOOLS_HOST_CRASH_STEPS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace kest::host {

struct CrashOptions {
  std::string product = "KestDemo";
  std::string version = "1.0";
  std::string gpu_description = "kest demo GPU";
  int64_t wait_ms = 30000;  // bound of crash_wait
};

class CrashSteps {
 public:
  // Binds the exports of the already loaded library at `library_path`.
  static absl::StatusOr<std::unique_ptr<CrashSteps>> Bind(
      const std::string& library_path, const CrashOptions& options);

  // crash_register, crash_annotate, crash_range, crash_simulate, crash_wait
  // and crash_status.
  static bool Handles(const std::string& step);
  absl::Status Run(const std::string& step);

 private:
  explicit CrashSteps(const CrashOptions& options) : options_(options) {}

  absl::Status Register();
  absl::Status Annotate();
  absl::Status AddRange();
  absl::Status Simulate();
  absl::Status WaitForReport();
  absl::Status PrintStatus();
  void PrintAnnotations();

  const CrashOptions options_;
  bool handler_started_ = false;

  bool (*register_with_version_)(const char*, const char*) = nullptr;
  void (*update_annotation_)(const char*, const char*) = nullptr;
  void (*set_gpu_description_)(const char*) = nullptr;
  uint32_t (*get_annotations_)(char***, char***) = nullptr;
  bool (*add_memory_range_)(const char*, size_t) = nullptr;
  void (*send_simulated_crash_report_)() = nullptr;
  bool (*dump_status_)(int32_t*, int32_t*, int32_t*) = nullptr;
  void (*get_ipc_pipe_name_)(char*, uint32_t) = nullptr;
  void (*get_client_id_)(char*, uint32_t) = nullptr;
  void (*co_task_mem_free_)(void*) = nullptr;
};

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_CRASH_STEPS_H_
