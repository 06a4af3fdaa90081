// Binds the library's exports by name.
#include "tools/host/native_exports.h"

#include <dlfcn.h>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace kest::host {
namespace {

// Loads a shared library and fills a table of function pointers from its exports. The loader opens
// the library, passes each table slot with its export name through one binder, and looks at the
// binder's status once at the end. The binder remembers the first name it could not find, so the
// table is handed out only when every lookup succeeded.
class Binder {
 public:
  explicit Binder(void* library) : library_(library) {}

  // F is deduced from the slot, and the cast cannot check it against the export, so the declared
  // signature has to match the library's own.
  template <typename F>
  void Bind(F*& function, const char* name) {
    void* symbol = dlsym(library_, name);
    // The ok() test keeps the first missing name when later lookups fail too.
    if (symbol == nullptr && status_.ok()) {
      status_ = absl::NotFoundError(
          absl::StrCat("the library has no export ", name));
    }
    function = reinterpret_cast<F*>(symbol);
  }

  const absl::Status& status() const { return status_; }

 private:
  void* library_;
  absl::Status status_;
};

}  // namespace

absl::StatusOr<NativeExports> LoadNativeExports(const std::string& path) {
  // RTLD_NODELETE: the library's threads and registrations may outlive any
  // handle the host holds.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    // dlerror() describes the latest failure of the dl functions, so it is read before any other
    // such call.
    return absl::NotFoundError(absl::StrCat("cannot load ", path, ": ",
                                            dlerror()));
  }
  NativeExports e;
  Binder binder(library);
  binder.Bind(e.initialize_api_dl, "Dart_InitializeApiDL");
  binder.Bind(e.register_dart_interop, "ffi_RegisterDartInterop");
  binder.Bind(e.free_handle, "ffi_FreeHandle");
  binder.Bind(e.create_client, "ffi_CreateVantarelClient");
  binder.Bind(e.free_client, "ffi_FreeVantarelClient");
  binder.Bind(e.register_package, "ffi_RegisterPackage");
  binder.Bind(e.register_account, "ffi_RegisterAccount");
  binder.Bind(e.get_latest_configuration, "ffi_GetLatestConfiguration");
  binder.Bind(e.sync_now_if_stale_with_callback,
              "ffi_SyncNowIfStaleWithCallback");
  binder.Bind(e.get_last_sync_time, "ffi_GetLastSyncTime");
  binder.Bind(e.get_handle_size, "ffi_GetHandleSize");
  binder.Bind(e.get_handle_bytes, "ffi_GetHandleBytes");
  binder.Bind(e.delete_handle, "ffi_DeleteHandle");
  if (!binder.status().ok()) return binder.status();
  return e;
}

}  // namespace kest::host
