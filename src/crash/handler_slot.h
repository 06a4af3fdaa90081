// The process-wide crash handler slot, its mutex, and the registration and
// folder helpers of the crash exports.
#ifndef KEST_CRASH_HANDLER_SLOT_H_
#define KEST_CRASH_HANDLER_SLOT_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "crash/crash_handler.h"
#include "crash/crash_handler_impl.h"

namespace crash_reporter {

// Guards the slot. Held through a registration's start, so that a
// concurrent registration never deletes a handler that is starting.
extern absl::Mutex g_crash_handler_mutex;

// The handler in the slot, or null.
CrashHandler* CurrentCrashHandler()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_crash_handler_mutex);

// Replaces the handler in the slot with a new one whose database lies in
// the product's folder ("Unknown" for an empty product).
CrashHandler& InitCrashHandler(std::u16string_view product,
                               std::u16string_view version,
                               std::u16string_view product_id,
                               StartupAnnotations annotations,
                               std::vector<std::u16string> attachments)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_crash_handler_mutex);

// The exit hook: empties the slot and deletes the handler.
void DestroyGlobalCrashHandler();

// "<local application data>\Vostra\<product>", created; empty on failure.
// Never a path at the root: a missing base is a failure.
std::u16string LocalAppDataPath(std::u16string_view product);

// Creates `path` and every missing level; logs and returns false on failure.
bool CreateDirectoryW(std::u16string_view path);

// Copies at most size - 1 bytes of `text` (up to its first NUL) and a NUL;
// logs the truncation when the text does not fit. Writes nothing for a null
// buffer or a size of 0.
void CopyString(char* buffer, size_t size, const std::string& text);

}  // namespace crash_reporter

#endif  // KEST_CRASH_HANDLER_SLOT_H_
