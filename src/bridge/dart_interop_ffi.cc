// The bridge's exports.
#include "bridge/dart_interop_ffi.h"

#include <cstdlib>

#include "bridge/dart_interop.h"

using kest::desktop::services::native::dart_interop::DartInterop;

// A null function pointer makes an empty callable: "not registered".
KEST_EXPORT void ffi_RegisterDartInterop(
    DartEventCallback event, DartLogCallback log,
    DartSessionsChangedCallback sessions_changed) {
  DartInterop::GetInstance().Register(
      DartInterop::LogCallback(log), DartInterop::EventCallback(event),
      DartInterop::SessionsChangedCallback(sessions_changed));
}

KEST_EXPORT void ffi_FreeLoggingMessageHandle(char* line) { std::free(line); }

KEST_EXPORT void ffi_FreeHandle(void* block) { std::free(block); }
