// The Dart dynamic-linking API as this library uses it: the host passes its
// function table to Dart_InitializeApiDL, which fills the *_DL pointers.
#ifndef KEST_PLATFORM_DART_DART_API_DL_H_
#define KEST_PLATFORM_DART_DART_API_DL_H_

#include <stdbool.h>
#include <stdint.h>

// The table layout this library understands. A host table of another major
// version is refused; the minor version is not checked.
#define DART_API_DL_MAJOR_VERSION 2
#define DART_API_DL_MINOR_VERSION 0

// Exported from the library: default visibility.
#define KEST_DART_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KestDartIsolate* Dart_Isolate;
typedef int64_t Dart_Port;
// Only forwarded to the host, never looked into.
typedef struct Dart_CObject Dart_CObject;

// One function of the host's table; the table ends at an entry whose name is
// null.
typedef struct {
  const char* name;
  void (*function)(void);
} DartApiEntry;

// What the host passes to Dart_InitializeApiDL.
typedef struct {
  int major;
  int minor;
  const DartApiEntry* functions;
} DartApi;

typedef bool (*Dart_PostCObject_Type)(Dart_Port port_id, Dart_CObject* message);
typedef Dart_Isolate (*Dart_CurrentIsolate_Type)(void);
typedef void (*Dart_ExitIsolate_Type)(void);
typedef void (*Dart_EnterIsolate_Type)(Dart_Isolate isolate);

// The host's functions, null until Dart_InitializeApiDL finds them in the
// host's table. The host initialises once, before any of them is used.
KEST_DART_EXPORT extern Dart_PostCObject_Type Dart_PostCObject_DL;
KEST_DART_EXPORT extern Dart_CurrentIsolate_Type Dart_CurrentIsolate_DL;
KEST_DART_EXPORT extern Dart_ExitIsolate_Type Dart_ExitIsolate_DL;
KEST_DART_EXPORT extern Dart_EnterIsolate_Type Dart_EnterIsolate_DL;

// `data` points to the host's DartApi. Returns 0 after filling the pointers
// (each known name found in the table; every other pointer null; unknown
// names skipped), or -1 without touching them when `data` is null or its
// major version is not DART_API_DL_MAJOR_VERSION.
KEST_DART_EXPORT intptr_t Dart_InitializeApiDL(void* data);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEST_PLATFORM_DART_DART_API_DL_H_
