// The host's Dart functions: each thread has its own current isolate, and a
// posted message is only reported, as this host runs no Dart code.
#include "tools/host/dart_host_table.h"

#include <cstdint>

#include "absl/strings/str_cat.h"
#include "tools/host/host_output.h"

namespace kest::host {
namespace {

struct Isolate;
struct CObject;

thread_local Isolate* t_current_isolate = nullptr;

Isolate* CurrentIsolate() { return t_current_isolate; }
void ExitIsolate() { t_current_isolate = nullptr; }
void EnterIsolate(Isolate* isolate) { t_current_isolate = isolate; }

bool PostCObject(int64_t port, CObject* /*message*/) {
  PrintLine(absl::StrCat("dart: message posted to port ", port,
                         " (no receiver)"));
  return false;
}

template <typename F>
void (*AnyFunction(F function))(void) {
  return reinterpret_cast<void (*)(void)>(function);
}

}  // namespace

void* DartApiTable() {
  static const DartApiEntry kFunctions[] = {
      {"Dart_PostCObject", AnyFunction(&PostCObject)},
      {"Dart_CurrentIsolate", AnyFunction(&CurrentIsolate)},
      {"Dart_ExitIsolate", AnyFunction(&ExitIsolate)},
      {"Dart_EnterIsolate", AnyFunction(&EnterIsolate)},
      {nullptr, nullptr},
  };
  static DartApi api{2, 0, kFunctions};
  return &api;
}

}  // namespace kest::host
