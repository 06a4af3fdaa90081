// The metrics recorder's C interface: create a recorder, set what travels
// with its exports, add instant events and session invariants, shut it down.
#ifndef KEST_METRICS_EXPORTS_RECORDER_EXPORTS_H_
#define KEST_METRICS_EXPORTS_RECORDER_EXPORTS_H_

#include <cstdint>

#include "base/export.h"
#include "metrics/recorder/desktop_metrics_recorder.h"

using RecorderHandle = kest::desktop::libraries::metricsrecorder::MetricsRecorder;
// Called once on the recorder's export thread after its final export.
using ShutdownCompleteFunction = void (*)();

// Every export but the first takes the handle that ffi_InitializeRecorder
// returned; a null handle is logged and ignored. Messages arrive serialized
// with 32-bit sizes; strings NUL-terminated, null read as empty.

// A running recorder for `log_source` (only 2386), or null after an ERROR
// line. `client_info`: a serialized DesktopServicesClientInfo.
// `on_shutdown_complete` may be null. The recorder is never freed.
KEST_EXPORT RecorderHandle* ffi_InitializeRecorder(
    int32_t log_source, const uint8_t* client_info, uint32_t client_info_size,
    ShutdownCompleteFunction on_shutdown_complete);

// The bearer token of later uploads.
KEST_EXPORT void ffi_SetAccessToken(RecorderHandle* recorder,
                                    const char* token);

KEST_EXPORT void ffi_SetMirrowaxCookie(RecorderHandle* recorder,
                                       const char* cookie);

// A token other than the current one first exports everything queued, and
// returns when that upload has ended.
KEST_EXPORT void ffi_SetExperimentToken(RecorderHandle* recorder,
                                        const char* token);

// Replaces the extra experiment ids with `count` values of `ids`; a
// negative count is logged and ignored.
KEST_EXPORT void ffi_SetExtraExperimentIds(RecorderHandle* recorder,
                                           const int64_t* ids, int32_t count);

// `details`: a serialized RecordDetails; events whose details do not parse
// are dropped after an ERROR line.
KEST_EXPORT void ffi_AddInstantEvent(RecorderHandle* recorder,
                                     int64_t event_code,
                                     const uint8_t* details,
                                     uint32_t details_size);

// Returns once the stop flag is set; the final export and the completion
// follow on the export thread.
KEST_EXPORT void ffi_ShutdownRecorder(RecorderHandle* recorder);

// True when `invariants` (a serialized SessionInvariants) parsed and was
// merged into the session's.
KEST_EXPORT bool ffi_MergeSessionInvariants(RecorderHandle* recorder,
                                            const uint8_t* invariants,
                                            uint32_t invariants_size);

#endif  // KEST_METRICS_EXPORTS_RECORDER_EXPORTS_H_
