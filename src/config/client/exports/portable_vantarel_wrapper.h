// The configuration client's C interface: create and free a client, register
// packages and accounts, sync, read configurations, and the string handles
// in which configurations reach the host.
#ifndef KEST_CONFIG_CLIENT_EXPORTS_PORTABLE_VANTAREL_WRAPPER_H_
#define KEST_CONFIG_CLIENT_EXPORTS_PORTABLE_VANTAREL_WRAPPER_H_

#include <cstdint>
#include <string>

#include "base/export.h"
#include "config/client/client/portable_vantarel_client.h"
#include "config/client/exports/host_callables.h"

// A byte string made with new; the host reads it with ffi_GetHandleSize and
// ffi_GetHandleBytes and frees it with ffi_DeleteHandle.
using StringHandle = std::string;
// Called once on the client's scheduler thread with the sync's outcome.
using SyncCompletionCallback = void (*)(bool success);

// Parses `client_info` (a serialized PortableVantarelLibraryClientInfo) and
// builds a client over the database at `storage_path` (null reads as empty).
// Null on failure, after an ERROR line.
KEST_EXPORT portablevantarel::PortableVantarelClient* ffi_CreateVantarelClient(
    int32_t client_type, const uint8_t* client_info, int32_t client_info_size,
    int32_t storage_version, const char* storage_path,
    VantarelLogCallback log_callback,
    NetworkEventCallback network_event_callback);

// Destroys the client; null is ignored.
KEST_EXPORT void ffi_FreeVantarelClient(
    portablevantarel::PortableVantarelClient* client);

// Registers `package_name` with `params` (none when empty); false after
// logging the failure to the client's log.
KEST_EXPORT bool ffi_RegisterPackage(
    const char* package_name, const uint8_t* params, int32_t params_size,
    portablevantarel::PortableVantarelClient* client);

// Makes (account, token) the only account; a null account removes all.
KEST_EXPORT void ffi_RegisterAccount(
    const char* account, const char* token,
    portablevantarel::PortableVantarelClient* client);

// Stores a new handle with the serialized configuration of `package_name`
// for `account` in *out_handle and returns true; false leaves it untouched.
KEST_EXPORT bool ffi_GetLatestConfiguration(
    const char* package_name, const char* account, StringHandle** out_handle,
    portablevantarel::PortableVantarelClient* client);

KEST_EXPORT void ffi_SyncNowIfStale(
    portablevantarel::PortableVantarelClient* client);

KEST_EXPORT void ffi_SyncNowIfStaleWithCallback(
    portablevantarel::PortableVantarelClient* client,
    SyncCompletionCallback callback);

// Seconds since the Unix epoch of the last successful sync; 0 for none.
KEST_EXPORT int64_t ffi_GetLastSyncTime(
    portablevantarel::PortableVantarelClient* client);

// One INFO line into the client's log.
KEST_EXPORT void ffi_Log(const char* message,
                         portablevantarel::PortableVantarelClient* client);

KEST_EXPORT uint64_t ffi_GetHandleSize(StringHandle* handle);
KEST_EXPORT const uint8_t* ffi_GetHandleBytes(StringHandle* handle);
// Frees the handle and its bytes; null is ignored.
KEST_EXPORT void ffi_DeleteHandle(StringHandle* handle);

#endif  // KEST_CONFIG_CLIENT_EXPORTS_PORTABLE_VANTAREL_WRAPPER_H_
