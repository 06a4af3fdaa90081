// The exports of libkest_native.so that the host calls, found with dlopen
// and dlsym the way the Dart host finds them.
#ifndef KEST_TOOLS_HOST_NATIVE_EXPORTS_H_
#define KEST_TOOLS_HOST_NATIVE_EXPORTS_H_

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"

namespace kest::host {

// The host's side of the library's C interface; every client and handle is
// an opaque pointer here.
using ClientLogFunction = void (*)(char* text, char* location);
using NetworkEventFunction = void (*)(int32_t code, int32_t platform_error,
                                      bool authorization_sent,
                                      int64_t elapsed_ms);
using SyncCompletionFunction = void (*)(bool success);
using BridgeEventFunction = void (*)(int64_t code, bool has_value,
                                     int64_t value, bool has_text,
                                     const char* text);
using BridgeLogFunction = void (*)(char* line);
using SessionsChangedFunction = void (*)();

struct NativeExports {
  // Bridge.
  intptr_t (*initialize_api_dl)(void* data) = nullptr;
  void (*register_dart_interop)(BridgeEventFunction, BridgeLogFunction,
                                SessionsChangedFunction) = nullptr;
  void (*free_handle)(void* block) = nullptr;

  // Configuration client.
  void* (*create_client)(int32_t client_type, const uint8_t* client_info,
                         int32_t client_info_size, int32_t storage_version,
                         const char* storage_path, ClientLogFunction,
                         NetworkEventFunction) = nullptr;
  void (*free_client)(void* client) = nullptr;
  bool (*register_package)(const char* package, const uint8_t* params,
                           int32_t params_size, void* client) = nullptr;
  void (*register_account)(const char* account, const char* token,
                           void* client) = nullptr;
  bool (*get_latest_configuration)(const char* package, const char* account,
                                   void** out_handle, void* client) = nullptr;
  void (*sync_now_if_stale_with_callback)(void* client,
                                          SyncCompletionFunction) = nullptr;
  int64_t (*get_last_sync_time)(void* client) = nullptr;
  uint64_t (*get_handle_size)(void* handle) = nullptr;
  const uint8_t* (*get_handle_bytes)(void* handle) = nullptr;
  void (*delete_handle)(void* handle) = nullptr;
};

// Loads the library at `path` (kept loaded for the rest of the process) and
// binds every export above; an error names the one that failed.
absl::StatusOr<NativeExports> LoadNativeExports(const std::string& path);

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_NATIVE_EXPORTS_H_
