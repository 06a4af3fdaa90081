// The bridge's C interface: the host registers its three functions and frees
// the blocks the library hands it.
#ifndef KEST_BRIDGE_DART_INTEROP_FFI_H_
#define KEST_BRIDGE_DART_INTEROP_FFI_H_

#include <cstdint>

#include "base/export.h"

// One product event; `value` is 0 without a value, `text` null without a
// text (and borrowed for the call otherwise).
using DartEventCallback = void (*)(int64_t event_code, bool has_value,
                                   int64_t value, bool has_text,
                                   const char* text);
// One log line from the C heap; the host owns it and frees it with
// ffi_FreeLoggingMessageHandle or ffi_FreeHandle. Called on any thread.
using DartLogCallback = void (*)(char* line);
// The set of active Windows sessions changed.
using DartSessionsChangedCallback = void (*)();

// Registers the host's functions with the bridge (any may be null); may be
// called again to replace them.
KEST_EXPORT void ffi_RegisterDartInterop(
    DartEventCallback event, DartLogCallback log,
    DartSessionsChangedCallback sessions_changed);

// Frees a log line; null is ignored.
KEST_EXPORT void ffi_FreeLoggingMessageHandle(char* line);

// Frees any block the library allocated from the C heap and handed to the
// host; null is ignored.
KEST_EXPORT void ffi_FreeHandle(void* block);

#endif  // KEST_BRIDGE_DART_INTEROP_FFI_H_
