// The two process-wide string annotations: the panic message and the stack
// traces. They outlive every handler object.
#ifndef KEST_CRASH_PROCESS_ANNOTATIONS_H_
#define KEST_CRASH_PROCESS_ANNOTATIONS_H_

#include <cstddef>
#include <string_view>

#include "platform/crashdump/annotation.h"

namespace crash_reporter {

inline constexpr size_t kProcessAnnotationSize = 16384;

using ProcessAnnotation = crashpad::StringAnnotation<kProcessAnnotationSize>;

// Stores the first 16384 bytes of `value` as "panic_message", under the
// panic-message mutex.
void SetPanicMessage(std::string_view value);

// The "exception_info" annotation; written under the crash-handler mutex.
ProcessAnnotation& StackTracesAnnotation();

// The "panic_message" annotation, for readers.
const ProcessAnnotation& PanicMessageAnnotation();

}  // namespace crash_reporter

#endif  // KEST_CRASH_PROCESS_ANNOTATIONS_H_
