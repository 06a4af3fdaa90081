// The configuration client's exports: each converts the C arguments, calls
// one operation of the client or the factory, and converts the result back.
#include "config/client/exports/portable_vantarel_wrapper.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/statusor.h"
#include "absl/strings/substitute.h"
#include "base/log/log.h"
#include "config/client/client/account_token_map.h"
#include "config/client/http/map_view.h"
#include "config/client/storage/dp_value_protector.h"
#include "config/core/proto/vantarel.pb.h"
#include "eventlog/proto/clientanalytics.pb.h"

namespace {

using ::portablevantarel::PortableVantarelClient;

// Lets C callers create, use and free a configuration client through plain functions. Creation
// returns an owning pointer that the other operations take as their last argument and that ends
// with ffi_FreeVantarelClient. A null client is accepted throughout: it yields false, zero or no
// action. Configurations are returned as separate handles, which the caller reads by size and
// bytes and then deletes. Status failures go to the client's log, except during creation, when no
// client exists yet and the process log is used.
constexpr int kInfo = 0;
constexpr int kError = 2;

// Treats a null C string as empty, because constructing a std::string from a null pointer is
// undefined.
std::string StringOrEmpty(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

// Returns null on failure. On success the caller owns the client and must pass it to
// ffi_FreeVantarelClient once.
PortableVantarelClient* ffi_CreateVantarelClient(
    int32_t client_type, const uint8_t* client_info, int32_t client_info_size,
    int32_t storage_version, const char* storage_path,
    VantarelLogCallback log_callback,
    NetworkEventCallback network_event_callback) {
  wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo info;
  // A negative size, or bytes announced behind a null pointer, cannot be
  // read and count as a message that does not parse.
  const bool readable = client_info_size >= 0 &&
                        (client_info != nullptr || client_info_size == 0);
  // The size check must come first, so that the parser does not see an unreadable range. A null
  // pointer with size 0 passes it and parses as a message with no fields set.
  if (!readable || !info.ParseFromArray(client_info, client_info_size)) {
    LOG(ERROR) << "Failed to parse client info message during Portable "
                  "Vantarel init.";
    return nullptr;
  }
  auto protector = std::make_unique<portablevantarel::windows::DpValueProtector>();
  absl::StatusOr<std::unique_ptr<PortableVantarelClient>> client =
      PortableVantarelClient::Create(
          client_type, info, storage_version, StringOrEmpty(storage_path),
          portablevantarel::MakeHostLogCallable(log_callback),
          portablevantarel::MakeHostNetworkEventCallable(
              network_event_callback),
          std::move(protector), /*mirrowax=*/nullptr);
  if (!client.ok()) {
    LOG(ERROR) << absl::Substitute(
        "Failed to initialize Portable Vantarel client. Error: $0",
        client.status().message());
    return nullptr;
  }
  // Gives up ownership to the caller; from here on nothing in this function deletes the client.
  return client->release();
}

// Deleting null has no effect, so the result of a failed creation may be passed here.
void ffi_FreeVantarelClient(PortableVantarelClient* client) { delete client; }

bool ffi_RegisterPackage(const char* package_name, const uint8_t* params,
                         int32_t params_size, PortableVantarelClient* client) {
  if (client == nullptr) return false;
  // Stays unset for a null pointer or a size of zero or less, so the client can tell absent
  // parameters from given ones.
  std::optional<std::string> registration_params;
  if (params != nullptr && params_size > 0) {
    // Built from pointer and size, so zero bytes inside the parameters are kept.
    registration_params.emplace(reinterpret_cast<const char*>(params),
                                static_cast<size_t>(params_size));
  }
  absl::Status status =
      client->RegisterPackage(StringOrEmpty(package_name),
                              std::move(registration_params),
                              /*skewbeam_info=*/std::nullopt);
  if (!status.ok()) {
    client->Log(kError,
                absl::Substitute("Failed to register Tovrin package via "
                                 "Portable Vantarel. Error: $0",
                                 status.message()));
    return false;
  }
  return true;
}

void ffi_RegisterAccount(const char* account, const char* token,
                         PortableVantarelClient* client) {
  if (client == nullptr) return;
  // Must be a named local: the view passed below refers to this map, which has to live until
  // RegisterAccounts returns.
  const std::map<std::string, std::string> tokens =
      portablevantarel::AccountTokenMap(account, token);
  client->RegisterAccounts(portablevantarel::MapView<std::string>(tokens));
}

// Writes `*out_handle` only when it returns true, so the caller must not read it after false. The
// handle is a new object that the caller releases with ffi_DeleteHandle.
bool ffi_GetLatestConfiguration(const char* package_name, const char* account,
                                StringHandle** out_handle,
                                PortableVantarelClient* client) {
  if (client == nullptr || out_handle == nullptr) return false;
  // The serialized form: an unchanged stored configuration is handed out
  // without building the package again.
  absl::StatusOr<std::shared_ptr<const std::string>> bytes =
      client->GetLatestConfigurationBytes(StringOrEmpty(account),
                                          StringOrEmpty(package_name));
  // Having no configuration to return is logged as information, unlike the null result below,
  // which is logged as an error.
  if (!bytes.ok()) {
    client->Log(kInfo,
                absl::Substitute("Failed to get latest flag configuration. $0",
                                 bytes.status().message()));
    return false;
  }
  if (*bytes == nullptr) {
    client->Log(kError, "Failed to serialize the config proto message.");
    return false;
  }
  *out_handle = new StringHandle(**bytes);
  return true;
}

void ffi_SyncNowIfStale(PortableVantarelClient* client) {
  if (client == nullptr) return;
  client->SyncNowIfStale();
}

void ffi_SyncNowIfStaleWithCallback(PortableVantarelClient* client,
                                    SyncCompletionCallback callback) {
  if (client == nullptr) return;
  std::optional<PortableVantarelClient::SyncCompletion> completion;
  // Without a host function the sync runs with no completion to report.
  if (callback != nullptr) {
    // Captures the function pointer by value, so the completion stays valid after this export has
    // returned.
    completion.emplace([callback](bool success) { callback(success); });
  }
  client->SyncNowIfStaleWithCallback(std::move(completion));
}

int64_t ffi_GetLastSyncTime(PortableVantarelClient* client) {
  if (client == nullptr) return 0;
  return client->GetLastSyncTime();
}

// Logs at INFO; a null message becomes an empty line.
void ffi_Log(const char* message, PortableVantarelClient* client) {
  if (client == nullptr) return;
  client->Log(kInfo, StringOrEmpty(message));
}

// Gives the number of bytes that may be read from ffi_GetHandleBytes. For a null handle the pair
// is 0 and null, so a caller that copies by size copies nothing.
uint64_t ffi_GetHandleSize(StringHandle* handle) {
  return handle == nullptr ? 0 : handle->size();
}

// The pointer refers to the handle's own storage and must not be used after ffi_DeleteHandle.
const uint8_t* ffi_GetHandleBytes(StringHandle* handle) {
  return handle == nullptr ? nullptr
                           : reinterpret_cast<const uint8_t*>(handle->data());
}

// Accepts null. A handle must be deleted only once, and its bytes go with it.
void ffi_DeleteHandle(StringHandle* handle) { delete handle; }
