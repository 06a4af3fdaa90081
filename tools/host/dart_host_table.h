// The Dart dynamic-linking table this host hands to Dart_InitializeApiDL:
// the layout a loaded library reads, with isolate functions acting on the
// calling thread and a message post that reports the message.
#ifndef KEST_TOOLS_HOST_DART_HOST_TABLE_H_
#define KEST_TOOLS_HOST_DART_HOST_TABLE_H_

namespace kest::host {

// One function of the table; the table ends at an entry whose name is null.
struct DartApiEntry {
  const char* name;
  void (*function)(void);
};

// What Dart_InitializeApiDL receives: versions, then the function table.
struct DartApi {
  int major;
  int minor;
  const DartApiEntry* functions;
};

// The host's table, major version 2, never destroyed.
void* DartApiTable();

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_DART_HOST_TABLE_H_
