// Error-reporting support. No handler protocol carries a request from the
// reporting process yet, so no dump is ever taken this way.
#include "platform/crashdump/wer_exception_event.h"

namespace crashpad::wer {

bool ExceptionEvent(const DWORD* /*handled_codes*/, size_t /*code_count*/,
                    PVOID /*context*/,
                    const WER_RUNTIME_EXCEPTION_INFORMATION* /*exception*/) {
  return false;
}

}  // namespace crashpad::wer
