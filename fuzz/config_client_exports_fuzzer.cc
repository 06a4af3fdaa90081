// Fuzzes the configuration client's exports through the loaded
// libkest_native.so, as the host calls them: the client information bytes of
// ffi_CreateVantarelClient (first byte even) and the params of
// ffi_RegisterPackage on a client made once (odd).
#include <dlfcn.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"

namespace {

using LogFunction = void (*)(char* text, char* location);
using NetworkFunction = void (*)(int32_t, int32_t, bool, int64_t);

// The library's entry points, filled once by LLVMFuzzerInitialize before the first input runs;
// creating clients, registering packages and freeing log lines all go through them. dlsym returns
// untyped pointers and the casts check nothing, so each signature here must match the C export
// exactly.
struct Exports {
  void* (*create)(int32_t, const uint8_t*, int32_t, int32_t, const char*,
                  LogFunction, NetworkFunction);
  void (*free_client)(void*);
  bool (*register_package)(const char*, const uint8_t*, int32_t, void*);
  void (*free_handle)(void*);
};

Exports exports;
// Made once at start-up and shared by the inputs that register a package, so what one input
// registers can still be there for the next.
void* client = nullptr;
std::string folder;

void* Symbol(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::abort();
  }
  return symbol;
}

// The host frees every line it is given with the library's ffi_FreeHandle.
void ReceiveLine(char* text, char* location) {
  // The strings go back to the library that handed them over, since its allocator need not be this
  // binary's. A log line may arrive as soon as a client is being created, so free_handle has to be
  // resolved before the first Create.
  exports.free_handle(text);
  exports.free_handle(location);
}
void ReceiveNetworkEvent(int32_t, int32_t, bool, int64_t) {}

// Aborts on an unknown flag or a value that does not parse; carrying on would leave the client
// with another host than the one set here.
void SetFlag(const char* name, const char* value) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  std::string error;
  if (flag == nullptr || !flag->ParseFrom(value, &error)) std::abort();
}

// `folder` must be set first. The joined path is a temporary that lives until the export returns.
// The two callers pass different file names, which keeps the short-lived clients out of the shared
// client's storage.
void* Create(const uint8_t* info, int32_t size, const std::string& file) {
  return exports.create(/*client_type=*/4300, info, size,
                        /*storage_version=*/1, (folder + "/" + file).c_str(),
                        &ReceiveLine, &ReceiveNetworkEvent);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a run, and
  // RTLD_NODELETE keeps the code mapped, so the stored pointers stay valid.
  void* library = dlopen(KEST_NATIVE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    std::abort();
  }
  exports.create = reinterpret_cast<decltype(exports.create)>(
      Symbol(library, "ffi_CreateVantarelClient"));
  exports.free_client = reinterpret_cast<decltype(exports.free_client)>(
      Symbol(library, "ffi_FreeVantarelClient"));
  exports.register_package = reinterpret_cast<decltype(exports.register_package)>(
      Symbol(library, "ffi_RegisterPackage"));
  exports.free_handle = reinterpret_cast<decltype(exports.free_handle)>(
      Symbol(library, "ffi_FreeHandle"));
  // Nothing listens on port 1 of the loopback address: every sync fails at
  // once.
  SetFlag("config_service_host", "127.0.0.1:1");
  SetFlag("eventlog_service_host", "127.0.0.1:1");
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/kest_exports_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  folder = pattern;
  client = Create(nullptr, 0, "registered.db");
  if (client == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // FuzzedDataProvider takes integers from the end of the data: for the bytes 41 42 04 the choice
  // is 4, even, and the client information is 41 42. An empty input gives 0 and so creates a
  // client from zero bytes.
  const bool create = input.ConsumeIntegral<uint8_t>() % 2 == 0;
  if (create) {
    const std::string info = input.ConsumeRemainingBytesAsString();
    void* created = Create(reinterpret_cast<const uint8_t*>(info.data()),
                           static_cast<int32_t>(info.size()), "created.db");
    exports.free_client(created);
    return 0;
  }
  const std::string package = input.ConsumeRandomLengthString(64);
  const std::string params = input.ConsumeRemainingBytesAsString();
  // The package name is passed as a C string and ends at its first zero byte, while the params
  // carry their length and keep such bytes.
  exports.register_package(package.c_str(),
                           reinterpret_cast<const uint8_t*>(params.data()),
                           static_cast<int32_t>(params.size()), client);
  return 0;
}
