// The annotation writes shared by every handler, and the two process-wide
// string annotations they fill.
#include "crash/crash_handler.h"

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "crash/process_annotations.h"
#include "platform/crashdump/annotation.h"
#include "platform/crashdump/crashpad_info.h"
#include "platform/crashdump/logging.h"

namespace crash_reporter {
namespace {

// Routes crash annotations to two kinds of storage. The panic message and the stack traces go to
// process-wide annotations that outlive a handler, while other keys go to the dictionary that the
// concrete handler supplies through GetSimpleAnnotations. Sizes are compared here only to log a
// warning; the cut itself is left to the storage.
constexpr size_t kSimpleValueWarningSize = 256;

}  // namespace

void CrashHandler::UpdateAnnotation(std::string_view key,
                                    std::string_view value) {
  if (key == "panic_message") {
    if (value.size() > kProcessAnnotationSize) {
      CRASHDUMP_LOG(Warning) << "The panic message annotation(" << value.size()
                             << " bytes) is too large to store in annotation, "
                                "will be truncated.";
    }
    SetPanicMessage(value);
    // Returning here keeps the panic message out of the simple dictionary, so GetAnnotations does
    // not list it.
    return;
  }
  if (value.size() > kSimpleValueWarningSize) {
    CRASHDUMP_LOG(Warning) << "The " << key << " annotation value("
                           << value.size()
                           << " bytes) is too large to store in annotation, "
                              "will be truncated.";
  }
  crashpad::SimpleStringDictionary* dictionary = GetSimpleAnnotations();
  dictionary->SetKeyValue(key, value);
  // Repeated on every write because the block holds a single dictionary pointer: after another
  // handler's destructor has cleared it, this handler's next write points it here again.
  crashpad::GetCrashpadInfo()->set_simple_annotations(dictionary);
}

void CrashHandler::UpdateStackTraces(std::string_view text) {
  crashpad::AnnotationList::Register();
  size_t nul = text.find('\0');
  // Without a NUL the whole text is kept; "top\0hidden" becomes "top".
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  StackTracesAnnotation().Set(text);
}

}  // namespace crash_reporter
