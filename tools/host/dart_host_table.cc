// The host's Dart functions: each thread has its own current isolate, and a
// posted message is only reported, as this host runs no Dart code.
#include "tools/host/dart_host_table.h"

#include <cstdint>

#include "absl/strings/str_cat.h"
#include "tools/host/host_output.h"

namespace kest::host {
namespace {

thread_local Dart_Isolate t_current_isolate = nullptr;

Dart_Isolate CurrentIsolate() { return t_current_isolate; }
void ExitIsolate() { t_current_isolate = nullptr; }
void EnterIsolate(Dart_Isolate isolate) { t_current_isolate = isolate; }

bool PostCObject(Dart_Port port, Dart_CObject* /*message*/) {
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
  static DartApi api{DART_API_DL_MAJOR_VERSION, DART_API_DL_MINOR_VERSION,
                     kFunctions};
  return &api;
}

}  // namespace kest::host
