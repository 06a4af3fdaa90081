// Storage of the process-wide string annotations.
#include "crash/process_annotations.h"

#include "absl/base/const_init.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace crash_reporter {
namespace {

ABSL_CONST_INIT absl::Mutex g_panic_message_mutex(absl::kConstInit);

ProcessAnnotation& PanicMessage() {
  // Never destroyed: a crash during exit may still read it.
  static ProcessAnnotation* annotation = new ProcessAnnotation("panic_message");
  return *annotation;
}

}  // namespace

void SetPanicMessage(std::string_view value) {
  absl::MutexLock lock(&g_panic_message_mutex);
  PanicMessage().Set(value);
}

ProcessAnnotation& StackTracesAnnotation() {
  static ProcessAnnotation* annotation = new ProcessAnnotation("exception_info");
  return *annotation;
}

const ProcessAnnotation& PanicMessageAnnotation() { return PanicMessage(); }

}  // namespace crash_reporter
