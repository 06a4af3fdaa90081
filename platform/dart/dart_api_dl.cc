// Binds the *_DL pointers to the functions of the host's table by name.
#include "platform/dart/dart_api_dl.h"

#include <cstring>

Dart_PostCObject_Type Dart_PostCObject_DL = nullptr;
Dart_CurrentIsolate_Type Dart_CurrentIsolate_DL = nullptr;
Dart_ExitIsolate_Type Dart_ExitIsolate_DL = nullptr;
Dart_EnterIsolate_Type Dart_EnterIsolate_DL = nullptr;

namespace {

using AnyFunction = void (*)(void);

// A name this library binds and the store into its pointer. Converting from
// void (*)(void) is the table's convention for every function type.
struct KnownFunction {
  const char* name;
  void (*store)(AnyFunction function);
};

constexpr KnownFunction kKnownFunctions[] = {
    {"Dart_PostCObject",
     [](AnyFunction f) {
       Dart_PostCObject_DL = reinterpret_cast<Dart_PostCObject_Type>(f);
     }},
    {"Dart_CurrentIsolate",
     [](AnyFunction f) {
       Dart_CurrentIsolate_DL = reinterpret_cast<Dart_CurrentIsolate_Type>(f);
     }},
    {"Dart_ExitIsolate",
     [](AnyFunction f) {
       Dart_ExitIsolate_DL = reinterpret_cast<Dart_ExitIsolate_Type>(f);
     }},
    {"Dart_EnterIsolate",
     [](AnyFunction f) {
       Dart_EnterIsolate_DL = reinterpret_cast<Dart_EnterIsolate_Type>(f);
     }},
};

const KnownFunction* FindKnown(const char* name) {
  for (const KnownFunction& known : kKnownFunctions) {
    if (std::strcmp(known.name, name) == 0) return &known;
  }
  return nullptr;
}

}  // namespace

intptr_t Dart_InitializeApiDL(void* data) {
  const auto* api = static_cast<const DartApi*>(data);
  if (api == nullptr || api->major != DART_API_DL_MAJOR_VERSION) return -1;
  // A name missing from this table leaves its pointer null, even after an
  // earlier table had it.
  for (const KnownFunction& known : kKnownFunctions) known.store(nullptr);
  for (const DartApiEntry* entry = api->functions;
       entry != nullptr && entry->name != nullptr; ++entry) {
    if (const KnownFunction* known = FindKnown(entry->name)) {
      known->store(entry->function);
    }
  }
  return 0;
}
