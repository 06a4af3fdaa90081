// The host's standard output: whole lines, each prefixed "host: ", written
// under one lock because the library calls back on its own threads.
#ifndef KEST_TOOLS_HOST_HOST_OUTPUT_H_
#define KEST_TOOLS_HOST_HOST_OUTPUT_H_

#include "absl/strings/string_view.h"

namespace kest::host {

// Writes "host: " + line and a newline to standard output and flushes it.
void PrintLine(absl::string_view line);

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_HOST_OUTPUT_H_
