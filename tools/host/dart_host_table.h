// The Dart dynamic-linking table this host hands to Dart_InitializeApiDL:
// the layout a loaded library reads, with isolate functions acting on the
// calling thread and a message post that reports the message.
#ifndef KEST_TOOLS_HOST_DART_HOST_TABLE_H_
#define KEST_TOOLS_HOST_DART_HOST_TABLE_H_

// The table's types only: the host calls none of the library's functions
// but through the pointers it looks up.
#include "platform/dart/dart_api_dl.h"

namespace kest::host {

// The host's table, of the library's major version, never destroyed.
void* DartApiTable();

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_DART_HOST_TABLE_H_
