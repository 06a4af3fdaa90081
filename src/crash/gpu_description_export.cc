// The export that turns the host's GPU description into crash annotations.
#include <string>

#include "base/export.h"
#include "crash/graphics_driver_info.h"
#include "crash/guarded_export.h"
#include "crash/handler_slot.h"
#include "platform/crashdump/logging.h"

// The DXGI queries run with the crash-handler mutex held, as every other
// export that works on the handler.
KEST_EXPORT void set_gpu_description(const char* description) {
  crash_reporter::InvokeGuardedExport("set_gpu_description", [&] {
    absl::MutexLock lock(&crash_reporter::g_crash_handler_mutex);
    crash_reporter::CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    if (handler == nullptr) {
      CRASHDUMP_LOG(Error) << "set_gpu_description: Crash handler not initialized.";
      return;
    }
    const std::string text = description != nullptr ? description : "";
    for (const auto& [key, value] : crash_reporter::GetGpuAttributes(text)) {
      handler->UpdateAnnotation(key, value);
    }
  });
}
